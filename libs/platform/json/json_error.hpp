#pragma once

#include <cstdint>
#include <string>

namespace orvane::platform::json {

// A reading error: what failed, and where in the text (1-based; 0 when not from a text).
struct JsonError {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // The document holds more values than its reader's budget (ParseOptions::max_values): the
  // reader may tell it like a file over its size.
  bool too_many_values = false;

  // "missing field `id` at line 3 column 5", or the bare message without a position.
  std::string text() const;
};

}  // namespace orvane::platform::json
