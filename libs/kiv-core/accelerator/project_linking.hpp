#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiv-core/accelerator/accelerator_prefs.hpp"

namespace orvane::platform::json {
class Value;
}

namespace kiv::accelerator {

// Whether the Unity editor holds the project's Temp/UnityLockfile locked.
bool is_project_open_in_unity(const std::filesystem::path& project);

// What one sweep did, by project path text.
struct AcceleratorLinkSweep {
  std::vector<std::string> linked;
  std::vector<std::string> unlinked;
  std::vector<std::string> skipped;  // open in Unity
  std::vector<std::pair<std::string, std::string>> errors;
};

// Links the known projects to `endpoint` when linking is on and an endpoint is known, else puts
// back the settings of the projects in `prefs.linked`; `only` narrows it to one project. Changes
// the project files and `prefs.linked`; saving the preferences is the caller's. A managed entry
// keeps the user's own settings as `previous` across endpoint changes, and an entry whose folder
// is missing (an unmounted drive, say) is kept.
AcceleratorLinkSweep sweep_project_links(AcceleratorPrefs& prefs,
                                         const std::vector<std::string>& projects,
                                         const std::optional<std::string>& endpoint,
                                         const std::optional<std::filesystem::path>& only);

// Puts back one project's own settings and drops its entry. A project without an entry, or whose
// settings no longer point at the entry's endpoint, is not written. The unlinked path texts
// (none or one), or the error text; on an error the entry stays.
std::expected<std::vector<std::string>, std::string> unlink_project_settings(
    AcceleratorPrefs& prefs, const std::filesystem::path& project);

inline constexpr std::string_view kOpenInUnityMessage =
    "This project is open in Unity. Close it first.";

// One known project's row in the status.
orvane::platform::json::Value build_project_view(const std::filesystem::path& project,
                                                 const AcceleratorPrefs& prefs,
                                                 const std::optional<std::string>& endpoint);

orvane::platform::json::Value sweep_to_json(const AcceleratorLinkSweep& sweep);

}  // namespace kiv::accelerator
