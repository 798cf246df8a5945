#pragma once

#include <expected>
#include <string_view>

#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::platform::json {

struct ParseOptions {
  // Keeps a key given twice as two members, in text order, instead of refusing it: for readers
  // whose rule differs by place (a record refuses the repeat, a map keeps its last value).
  bool keep_duplicate_keys = false;
};

// Reads one JSON document, strictly: nothing may follow it, strings must be valid UTF-8, a key
// given twice in one object is refused ("duplicate field `k`"), and nesting deeper than 128
// arrays or objects is refused. Every value carries its position for later error messages.
std::expected<Value, JsonError> parse(std::string_view text);
std::expected<Value, JsonError> parse(std::string_view text, ParseOptions options);

}  // namespace orvane::platform::json
