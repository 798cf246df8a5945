#pragma once

#include <string_view>

namespace orvane::updates {

// Whether the store's version ranks below the installed one (the branch offers a downgrade).
// Both texts are trimmed and lose their leading "v"s; either one that is no semantic version
// gives false. Build metadata breaks a tie last, identifier by identifier.
bool is_older(std::string_view available, std::string_view installed);

}  // namespace orvane::updates
