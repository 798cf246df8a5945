#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::updates {

// Install, update check, cancel and discard.
std::span<const commands::Command> update_commands();

}  // namespace orvane::updates
