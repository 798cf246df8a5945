#pragma once

#include <span>
#include <string_view>

namespace orvane::startup {

// What the command line takes, as `--help` prints it.
std::string_view help_text();

// `--help` or `-h` after the program's name: prints the help text on standard output and
// answers true, before anything else runs, so that nothing is created or changed.
bool run_help_arg(std::span<char* const> args);

}  // namespace orvane::startup
