#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::game {

// launch_game, launch_profiles, dry_run_launch, get_launch_options, set_launch_options.
std::span<const commands::Command> game_commands();

}  // namespace orvane::game
