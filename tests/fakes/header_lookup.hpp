#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/utf8.hpp"

namespace orvane::testing {

// The first header of this name in a request the fakes recorded, letter case ignored.
inline std::optional<std::string> find_header(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (platform::text::iequals_ascii(k, name)) return v;
  }
  return std::nullopt;
}

}  // namespace orvane::testing
