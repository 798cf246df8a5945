#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/log/filter.hpp"

namespace orvane::startup {

// One run of the launcher, from the command line to the end of the process; gives the exit
// code.
int run(std::span<char* const> args);

// The saved log level as a filter: exactly "trace", "debug", "info", "warn" or "error".
std::optional<platform::log::Filter> parse_log_level(std::string_view level);

// The environment variable holding the log filter directives.
inline constexpr const char* kLogFilterVariable = "ORVANE_LOG";

}  // namespace orvane::startup
