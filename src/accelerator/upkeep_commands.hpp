#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::accelerator {

// Looking after an installed Accelerator: its service, clearing its cache by namespace, and
// opening its pages and folders.
std::span<const commands::Command> upkeep_commands();

}  // namespace orvane::accelerator
