#pragma once

#include <optional>
#include <span>

namespace orvane::startup {

// The two switches that do one job and end the process. The first answers the exit status when
// it ran (1 when something was left as it was, each told on standard error); the second whether
// it ran.
std::optional<int> run_steamvr_unregister_arg(std::span<char* const> args);
bool run_remove_shortcuts_arg(std::span<char* const> args);

}  // namespace orvane::startup
