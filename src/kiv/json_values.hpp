#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.hpp"

namespace orvane::kiv {

// The package-manager answers write an absent value as null and never leave a key out.
inline platform::json::Value optional_text(const std::optional<std::string>& v) {
  return v ? platform::json::Value(*v) : platform::json::Value();
}

inline platform::json::Value text_list(const std::vector<std::string>& items) {
  platform::json::Value out = platform::json::Value::array();
  for (const auto& s : items) out.push(s);
  return out;
}

}  // namespace orvane::kiv
