#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::accelerator {

// The Accelerator's status, preference and project-linking commands.
std::span<const commands::Command> accelerator_commands();

}  // namespace orvane::accelerator
