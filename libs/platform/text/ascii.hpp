#pragma once

#include <string_view>

// Character classes of ASCII alone, whatever the locale: what formats on the wire (URLs,
// versions, hashes) are written in.
namespace orvane::platform::text {

constexpr bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Non-empty and hexadecimal digits only.
constexpr bool is_ascii_hex(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_ascii_hex(c)) return false;
  }
  return true;
}

}  // namespace orvane::platform::text
