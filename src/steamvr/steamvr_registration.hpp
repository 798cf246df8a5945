#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::steamvr {

inline constexpr std::string_view kWindowsOnly = "SteamVR registration is Windows-only";

// data root/steamvr/pellix.vrmanifest and pellix-library.png.
std::filesystem::path steamvr_manifest_path();
std::filesystem::path steamvr_library_image_path();

// The app manifest's text for this image path: sorted keys, two-space indentation, no final
// newline.
std::string steamvr_app_manifest(const std::filesystem::path& image_path);

// Whether an entry of "manifest_paths" names the manifest: slashes either way, any letter case.
bool names_app_manifest(std::string_view entry, const std::filesystem::path& manifest);

// What a registration run did and what it left as it was, one sentence each, for a caller that
// has no log to point at (the "--steamvr-unregister" switch runs before logging exists).
struct RegistrationReport {
  std::vector<std::string> done;
  std::vector<std::string> left;  // with why, and what to do about it
};

// Makes SteamVR's library (and Steam's) match the switch. Blocking; every problem is logged and
// also reported.
RegistrationReport register_steamvr_app(bool enabled);

// Adds the manifest's path to appconfig.json (once, at the end) or takes every naming entry out,
// keeping every other setting. An appconfig.json that exists but cannot be read or parsed is
// left as it is and the call fails; a missing one is started empty.
std::expected<void, std::string> update_appconfig_manifest_paths(
    const std::filesystem::path& config_dir, const std::filesystem::path& manifest, bool add);

// Deletes the manifest and the library image; failures other than "not found" are logged (and
// added to the report when one is given).
void remove_steamvr_manifest(RegistrationReport* report = nullptr);

// Registration through a running SteamVR's own interface: not available here.
std::expected<void, std::string> add_app_manifest_live(const std::filesystem::path& api_library,
                                                       const std::filesystem::path& manifest);
std::expected<void, std::string> remove_app_manifest_live(const std::filesystem::path& api_library,
                                                          const std::filesystem::path& manifest);

}  // namespace orvane::steamvr
