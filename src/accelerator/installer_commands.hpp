#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::accelerator {

// Fetching the pinned Accelerator installer and the command line that installs it.
std::span<const commands::Command> installer_commands();

}  // namespace orvane::accelerator
