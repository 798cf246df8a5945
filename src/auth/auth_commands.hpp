#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::auth {

// Sign-in, the session, the profile, the developer credential and the API keys.
std::span<const commands::Command> auth_commands();

}  // namespace orvane::auth
