#pragma once

#include <string>
#include <string_view>

#include "platform/json/value.hpp"

namespace orvane::platform::json {

// One line, no spaces: {"a":1,"b":[true,null]}
std::string to_compact(const Value& v);

// One member or element per line, two-space indentation, ": " after keys, "{}" and "[]" for
// empty containers, no line break after the last brace.
std::string to_pretty(const Value& v);

// Appends `s` as a JSON string literal: quotes, backslashes and control characters escaped,
// everything else (valid UTF-8 is assumed) written as it is.
void append_quoted(std::string& out, std::string_view s);
// The inside of such a literal, without the quotes: a long text can be written piece by piece,
// cut anywhere, since each byte is escaped on its own.
void append_escaped(std::string& out, std::string_view s);

}  // namespace orvane::platform::json
