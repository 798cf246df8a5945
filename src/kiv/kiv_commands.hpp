#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::kiv {

// The package-manager commands for the interface.
std::span<const commands::Command> kiv_commands();

}  // namespace orvane::kiv
