#pragma once

#include <expected>
#include <string_view>

#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::platform::json {

// Reads one JSON document, strictly: nothing may follow it, strings must be valid UTF-8, a key
// given twice in one object is refused ("duplicate field `k`"), and nesting deeper than 128
// arrays or objects is refused. Every value carries its position for later error messages.
std::expected<Value, JsonError> parse(std::string_view text);

}  // namespace orvane::platform::json
