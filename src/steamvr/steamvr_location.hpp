#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/json/value.hpp"

namespace orvane::steamvr {

// SteamVR's folders as its path registry (openvrpaths.vrpath) lists them.
struct SteamVrPaths {
  std::filesystem::path runtime;
  std::filesystem::path config;
};

// The SteamVR API library, relative to the runtime folder, written the Windows way. The
// backslashes are no separators here: it is one file name directly inside the runtime folder,
// which a Linux installation of SteamVR does not have, so such an installation is not located.
inline constexpr std::string_view kSteamVrApiLibrary = "bin\\win64\\openvr_api.dll";

std::filesystem::path steamvr_api_library(const std::filesystem::path& runtime);

// The user's data folder + "openvr/openvrpaths.vrpath"; none without a home folder.
std::optional<std::filesystem::path> openvr_paths_file();

// The most values a JSON file of SteamVR's may hold: openvrpaths.vrpath and appconfig.json
// list some folders and application manifests each, far below it.
inline constexpr std::size_t kMaxSteamVrJsonValues = 65536;

// The whole file as one JSON value, a leading UTF-8 byte order mark skipped; nothing on any
// failure, a file of more than kMaxSteamVrJsonValues values included.
std::optional<platform::json::Value> read_steamvr_json(const std::filesystem::path& path);

// The string elements of the registry's array under `key`, in order; nothing when the file is
// missing, unreadable, not JSON, or the key holds no array.
std::optional<std::vector<std::filesystem::path>> read_openvr_paths(std::string_view key);

// The first listed runtime folder holding the API library file, and the first config folder.
std::optional<SteamVrPaths> locate_steamvr();

// Whether a process named "vrserver.exe" runs from the runtime's "bin" folder.
bool is_steamvr_running(const SteamVrPaths& paths);

}  // namespace orvane::steamvr
