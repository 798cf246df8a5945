#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/dry_run_launch.hpp"
#include "game/launch_request.hpp"
#include "launcher-core/settings/settings.hpp"

namespace orvane {
struct AppState;
}
namespace orvane::ipc {
struct ChannelPipes;
}

namespace orvane::game {

// Starts a custom game, or a store game with its own session channel, and hands it to its
// exit watcher. A refusal is an outcome with spawned false; an error is the text to show.
std::expected<DryRunLaunch, std::string> start_game(AppState& state, std::string_view app_id,
                                                    const LaunchRequest& request);

// Without a state, only describes what would start (the dry run).
std::expected<DryRunLaunch, std::string> launch_custom_game(const core::CustomGame& game,
                                                            const LaunchRequest& request,
                                                            AppState* state);

// Starts the program in its folder with the variables set over the launcher's environment;
// with pipes, the game's two ends are the only descriptors it inherits beside 0, 1 and 2.
std::expected<pid_t, std::string> build_game_command(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::map<std::string, std::string>& env,
                                                     const std::filesystem::path& working_dir,
                                                     const ipc::ChannelPipes* pipes);

}  // namespace orvane::game
