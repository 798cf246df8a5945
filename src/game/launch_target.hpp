#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/launch_request.hpp"
#include "quarn-core/state/install_state.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::game {

enum class LaunchBlock : std::uint8_t {
  Ready,
  ProfileExecutableMissing,
  CustomExecutableMissing,
  NoProfile,
  // The install state records a run that was putting files in place when it stopped.
  UpdateUnfinished,
  RepairUnfinished,
  RollBackUnfinished,  // an update to an older version than the one it replaced
};

// What the user is told of a refused launch; empty for Ready.
std::string_view launch_block_text(LaunchBlock block);
inline constexpr std::string_view kNotInstalledText =
    "The game isn't installed. Open its page in the launcher and choose Install.";
// A game without install state whose folder holds files: its page offers to resume the install.
inline constexpr std::string_view kNotFullyInstalledText =
    "The game isn't fully installed - its last install or update didn't finish. Open its page in "
    "the launcher and choose Resume install.";

// What a store-game start runs, once checked against its install folder.
struct LaunchTarget {
  LaunchBlock block = LaunchBlock::NoProfile;
  std::optional<std::filesystem::path> executable;  // the path looked for, but for NoProfile
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  std::optional<std::string> profile_id;
  std::map<std::string, std::string> env;
};

// Resolves the app's launch and checks it against its install folder; every problem is a block.
LaunchTarget guard_executable_path(AppState& state, std::string_view app_id,
                                   const LaunchRequest& request);
// The same with the state of the app's launch folder as the caller has just read it.
LaunchTarget guard_executable_path(AppState& state, std::string_view app_id,
                                   const LaunchRequest& request,
                                   const std::optional<quarn::InstallState>& recorded);

}  // namespace orvane::game
