#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::kiv {

// Publishing to the package registry and the package manager's API key.
std::span<const commands::Command> publish_commands();

}  // namespace orvane::kiv
