#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform::xdg {

// One argument of a desktop entry's Exec line, as the file must hold it: quoted when it needs
// to be, with ", `, $ and \ escaped inside the quotes, then backslashes doubled and "%" written
// "%%" for the entry's string syntax. A path with spaces, quotes or "%" runs as it is.
std::string exec_argument(std::string_view argument);

// The arguments of an Exec value that holds no field codes, as exec_argument writes them (the
// string syntax undone, then the quoting); none when it is not well formed.
std::optional<std::vector<std::string>> exec_arguments(std::string_view value);

// The user's applications folder: $XDG_DATA_HOME/applications, or ~/.local/share/applications.
// A relative XDG_DATA_HOME is ignored; none without an absolute one and an absolute HOME, so
// that an empty HOME puts no entry under the root or the working folder.
std::optional<std::string> applications_dir();

}  // namespace orvane::platform::xdg
