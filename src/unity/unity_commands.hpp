#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::unity {

// The Unity tool commands: Hub and editor discovery, template needs, the Hub install link and
// module installation through the Hub.
std::span<const commands::Command> unity_commands();

}  // namespace orvane::unity
