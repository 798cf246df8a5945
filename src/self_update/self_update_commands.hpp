#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::self_update {

// check_self_update, download_self_update and apply_self_update.
std::span<const commands::Command> self_update_commands();

}  // namespace orvane::self_update
