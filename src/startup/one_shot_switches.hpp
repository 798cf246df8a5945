#pragma once

#include <span>

namespace orvane::startup {

// The two switches that do one job and end the process. Each answers whether it ran.
bool run_steamvr_unregister_arg(std::span<char* const> args);
bool run_remove_shortcuts_arg(std::span<char* const> args);

}  // namespace orvane::startup
