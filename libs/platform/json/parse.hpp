#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::platform::json {

// The most values a parse builds for a reader that names no budget of its own. A tree takes
// some 110 bytes for each value, whatever its text took (a 0 and its comma take two), so this
// holds what one document can cost to about 30 MiB; readers of larger kinds name their own.
inline constexpr std::size_t kDefaultMaxValues = std::size_t{1} << 18;

struct ParseOptions {
  // Keeps a key given twice as two members, in text order, instead of refusing it: for readers
  // whose rule differs by place (a record refuses the repeat, a map keeps its last value).
  bool keep_duplicate_keys = false;
  // The most values the document may hold: scalars, arrays, objects and the keys of members
  // count one each. Past it the parse stops and fails with too_many_values set.
  std::size_t max_values = kDefaultMaxValues;
};

// Reads one JSON document, strictly: nothing may follow it, strings must be valid UTF-8, a key
// given twice in one object is refused ("duplicate field `k`"), nesting deeper than 128 arrays
// or objects is refused, and so is a document of more values than options.max_values ("the
// document holds more than the N values allowed"). Every value carries its position for later error
// messages. Work whose waiter has given up on it (sync::work_stopped) ends early with "the work
// was given up".
std::expected<Value, JsonError> parse(std::string_view text);
std::expected<Value, JsonError> parse(std::string_view text, ParseOptions options);

}  // namespace orvane::platform::json
