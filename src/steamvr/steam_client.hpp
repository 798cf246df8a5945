#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::steamvr {

// How the Steam client is recognised and started, in one place for the launcher and its tests.
// Its process is named "steam" on Linux ("steam.exe" where Steam runs under Windows); it is
// started and stopped through the start script in its root, or the "steam" command on the
// search path when the root has none.
inline constexpr std::string_view kSteamProcessNames[] = {"steam", "steam.exe"};
inline constexpr std::string_view kSteamStartScript = "steam.sh";
inline constexpr std::string_view kSteamOnPath = "steam";
// Where the Linux client's own program lies under the root.
inline constexpr std::string_view kSteamLinuxClient = "ubuntu12_32/steam";

// Whether a process name is the Steam client's, ASCII case ignored.
bool is_steam_process_name(std::string_view name);

// The command that starts Steam of this root with these arguments.
std::vector<std::string> steam_command(const std::filesystem::path& root,
                                       const std::vector<std::string>& arguments);

}  // namespace orvane::steamvr
