#pragma once

#include <span>
#include <string>

#include "commands/command_table.hpp"

namespace orvane::unity {

// The Unity tool commands: Hub and editor discovery, template needs, the Hub install link and
// module installation through the Hub.
std::span<const commands::Command> unity_commands();

// Points the install-link look-up at another release service (a loopback fake in tests); the
// launcher itself always asks Unity's own.
void set_release_service_for_tests(std::string base);

}  // namespace orvane::unity
