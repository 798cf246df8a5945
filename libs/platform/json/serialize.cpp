/*
 * Writes a Value tree as JSON text, compact or indented. Both forms share one recursive write(),
 * which appends to a single string owned by the outermost call. Strings and member names pass
 * through append_quoted, which the record reader's error texts use as well.
 */
#include "platform/json/serialize.hpp"

#include <cmath>

#include <fmt/format.h>

namespace orvane::platform::json {

namespace {

// JSON has no notation for infinity or NaN, so these become null and do not come back as numbers.
void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  std::string s = fmt::format("{}", d);
  // Keep floating-point values recognisable as such: 5.0, not 5.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  out += s;
}

// `indent` is the column of the line the container starts on: its children go two further in and
// its closing bracket returns to it. In pretty form {"a":[1]} puts "a" at column offset 2, the 1
// at 4, ] at 2 and } at 0.
void write(std::string& out, const Value& v, int indent, bool pretty) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::null: out += "null"; return;
    case K::boolean: out += v.as_bool() ? "true" : "false"; return;
    case K::integer: out += fmt::format("{}", v.as_int()); return;
    case K::unsigned_integer: out += fmt::format("{}", v.as_uint()); return;
    case K::floating: append_double(out, v.as_double()); return;
    case K::string: append_quoted(out, v.as_string()); return;
    case K::array:
    case K::object: break;
  }
  const bool obj = v.is_object();
  out += obj ? '{' : '[';
  // Leaving early keeps empty containers as {} or []; the code below would put a line break
  // between the brackets in pretty form.
  if (v.size() == 0) {
    out += obj ? '}' : ']';
    return;
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    if (pretty) {
      out += '\n';
      out.append(static_cast<std::size_t>(indent + 2), ' ');
    }
    if (obj) {
      append_quoted(out, v.key(i));
      out += pretty ? ": " : ":";
    }
    write(out, v[i], indent + 2, pretty);
  }
  if (pretty) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent), ' ');
  }
  out += obj ? '}' : ']';
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  append_escaped(out, s);
  out += '"';
}

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Start of the bytes not yet copied. Plain bytes only extend the run, which is copied in one go
  // when an escape is due: for a"b the quote at i = 1 flushes a, sets run to 2, and the b is
  // copied after the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because where char is signed the bytes of multi-byte UTF-8 characters would be
    // negative and count as control characters below 0x20.
    const auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default: break;
    }
    if (esc == nullptr && c >= 0x20) continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    if (esc != nullptr) {
      out += esc;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out.append(s.substr(run));
}

std::string to_compact(const Value& v) {
  std::string out;
  write(out, v, 0, false);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  write(out, v, 0, true);
  return out;
}

}  // namespace orvane::platform::json
