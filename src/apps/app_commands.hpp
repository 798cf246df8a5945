#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::apps {

// The installed-apps list and the settings snapshot.
std::span<const commands::Command> app_commands();

}  // namespace orvane::apps
