#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::steamvr {

// restart_steam and steam_shortcut_status.
std::span<const commands::Command> steam_commands();

}  // namespace orvane::steamvr
