#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::platform::runtime {
class Runtime;
}

namespace orvane::game {

// Before the social VR application starts in VR: when the profile is a VR profile and SteamVR
// is located and running, clears SteamVR's scene (on the blocking pool) and gives the API
// library's path; otherwise nothing. Never fails: problems are logged.
std::optional<std::filesystem::path> prepare_steamvr_handover(
    platform::runtime::Runtime& runtime, const std::filesystem::path& install_dir,
    std::string_view app_id, std::string_view profile_id);

// Right after the start: identifies the started client to SteamVR, or, for a start through the
// Easy Anti-Cheat launcher, waits for its client on a detached thread of its own.
void finish_steamvr_handover(platform::runtime::Runtime& runtime,
                             const std::filesystem::path& api_library,
                             const std::filesystem::path& install_dir,
                             const std::filesystem::path& executable);

// The operations that would talk to SteamVR itself; on this platform each fails and logs.
void clear_steamvr_scene(const std::filesystem::path& api_library);
void identify_vr_client(const std::filesystem::path& api_library,
                        const std::filesystem::path& install_dir,
                        const std::filesystem::path& executable);
// Blocks for one minute.
void wait_for_eac_client(const std::filesystem::path& api_library,
                         const std::filesystem::path& install_dir);

}  // namespace orvane::game
