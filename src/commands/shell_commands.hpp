#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::commands {

// get_config and restart_app.
std::span<const Command> shell_commands();

}  // namespace orvane::commands
