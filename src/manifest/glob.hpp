#pragma once

#include <string_view>

namespace orvane::manifest {

// Whether the whole of `text` matches `pattern`, where "*" stands for any run of characters,
// "/" and the empty run included (so "**" matches everything); every other character stands
// for itself. Used for window labels and the opener's URL and path scopes.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orvane::manifest
