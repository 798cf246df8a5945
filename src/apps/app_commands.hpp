#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::apps {

// The installed-apps registry and uninstall, install locations and the settings snapshot, the
// library and branch listings, relocation and user-added games.
std::span<const commands::Command> app_commands();

}  // namespace orvane::apps
