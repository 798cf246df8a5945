#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::game {

// What a caller asks of a store-game launch: a profile, and arguments placed after all others.
struct LaunchRequest {
  std::optional<std::string> profile_id;
  std::vector<std::string> extra_args;

  bool operator==(const LaunchRequest&) const = default;
};

// An object, or an array of at most two values in field order.
std::expected<LaunchRequest, platform::json::JsonError> launch_request_from_json(
    const platform::json::Value& v);

}  // namespace orvane::game
