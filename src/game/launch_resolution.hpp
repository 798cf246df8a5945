#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/launch_request.hpp"
#include "launcher-core/settings/settings.hpp"
#include "quarn-core/launch/launch_vars.hpp"
#include "quarn-core/manifest/game_config.hpp"
#include "quarn-core/state/install_state.hpp"

namespace orvane::game {

// What the resolution rules chose to start, before it is placed in the install folder.
struct ResolvedLaunch {
  std::string id;  // the profile's id, or "custom"
  std::vector<std::string> args;
  std::optional<std::string> executable;  // as written, never expanded
  std::optional<std::string> working_dir;
  std::map<std::string, std::string> env;
  bool is_custom = false;  // the executable comes from the user's launch options

  bool operator==(const ResolvedLaunch&) const = default;
};

// The key of the launch options of a game that offers no profile for this platform.
inline constexpr std::string_view kCustomProfileKey = "custom";

// The last component is "EACLauncher.exe", ASCII letters compared without case.
bool is_eac_launcher(const std::filesystem::path& path);
// The "executable" of EasyAntiCheat/Settings.json in the install folder, else "Pellix.exe".
std::string read_eac_executable(const std::filesystem::path& install_dir);

// The profiles recorded in the install folder's state file, every platform, in recorded order;
// empty when the file is absent or unreadable.
std::vector<quarn::LaunchProfile> load_launch_config(const std::filesystem::path& install_dir,
                                                     quarn::Platform platform,
                                                     std::string_view app_id);
// The same from the folder's state as already read (none: absent or unreadable).
std::vector<quarn::LaunchProfile> launch_config_of(std::optional<quarn::InstallState> state,
                                                   const std::filesystem::path& install_dir,
                                                   quarn::Platform platform,
                                                   std::string_view app_id);

// The "cache_dir" variable from the UGC cache folder, when it is not blank.
quarn::LaunchVars launch_vars_for(const std::filesystem::path& ugc_cache_dir);

std::optional<ResolvedLaunch> resolve_launch(
    const std::vector<quarn::LaunchProfile>& profiles, quarn::Platform platform,
    const LaunchRequest& request, const quarn::LaunchVars& vars,
    const std::map<std::string, core::LaunchOverrides>& options,
    const std::optional<std::string>& selected_profile);

// `relative` placed under `base`, or none when it would not lie strictly inside (lexical).
std::optional<std::filesystem::path> join_under_dir(const std::filesystem::path& base,
                                                    const std::filesystem::path& relative);
// An absolute path unchanged; any other through join_under_dir.
std::optional<std::filesystem::path> resolve_custom_path(const std::filesystem::path& base,
                                                         const std::filesystem::path& path);

}  // namespace orvane::game
