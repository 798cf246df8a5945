#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::commands {

// get_config, get_tray_status and restart_app.
std::span<const Command> shell_commands();

}  // namespace orvane::commands
