#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::game {

// launch_game, launch_profiles, dry_run_launch.
std::span<const commands::Command> game_commands();

}  // namespace orvane::game
