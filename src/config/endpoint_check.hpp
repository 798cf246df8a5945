#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::config {

// Whether a store API endpoint can be used: an http:// or https:// URL that names a host. Gives
// none when it can, else the reason as a sentence the user can act on.
std::optional<std::string> endpoint_problem(std::string_view url);

}  // namespace orvane::config
