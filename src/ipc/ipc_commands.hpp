#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::ipc {

// The session channel's commands for the interface.
std::span<const commands::Command> ipc_commands();

}  // namespace orvane::ipc
