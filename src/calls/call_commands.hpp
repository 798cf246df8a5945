#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::calls {

// answer_call, join_instance, call_take_link.
std::span<const commands::Command> call_commands();

}  // namespace orvane::calls
