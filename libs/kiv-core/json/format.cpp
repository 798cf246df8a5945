/*
 * Lays out JSON text afresh in one pass, without parsing it. Outside strings the old whitespace is
 * dropped and line breaks with two-space indents are written as brackets and commas come by;
 * string contents are copied untouched. Malformed text is not refused, and the result ends in a
 * newline.
 */
#include "kiv-core/json/format.hpp"

#include "platform/text/utf8.hpp"

namespace kiv {

namespace {

// The length of the whitespace character at the start of `s` (ASCII or any Unicode White_Space
// character), or 0.
std::size_t whitespace_length(std::string_view s) {
  // `s` must not be empty; the callers test their index first.
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  const std::size_t n = orvane::platform::text::valid_sequence_length(s);
  // A malformed sequence counts as no whitespace, so its bytes are copied to the output.
  if (n == 0) return 0;
  std::size_t len = 0;
  const char32_t cp = orvane::platform::text::decode_first(s, len);
  return orvane::platform::text::is_unicode_whitespace(cp) ? n : 0;
}

void indent(std::string& out, std::size_t depth) {
  out.append(depth * 2, ' ');
}

}  // namespace

std::string format_json_text(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  bool in_string = false;
  bool escaped = false;
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (in_string) {
      out += c;
      // The quote is tested before the flag is updated, as the flag speaks of the previous
      // character. A second backslash in a row clears it, so in "a\\" the last quote does end the
      // string.
      if (c == '"' && !escaped) in_string = false;
      escaped = c == '\\' && !escaped;
      ++i;
      continue;
    }
    if (const std::size_t ws = whitespace_length(in.substr(i)); ws > 0) {
      i += ws;
      continue;
    }
    switch (c) {
      case '"':
        out += c;
        in_string = true;
        escaped = false;
        ++i;
        break;
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        // Looks past whitespace for the matching bracket, so that "[ ]" becomes "[]" on one line
        // without touching the depth.
        std::size_t j = i + 1;
        while (j < in.size()) {
          const std::size_t ws = whitespace_length(in.substr(j));
          if (ws == 0) break;
          j += ws;
        }
        if (j < in.size() && in[j] == close) {
          out += c;
          out += close;
          i = j + 1;
        } else {
          out += c;
          out += '\n';
          ++depth;
          indent(out, depth);
          i = j;  // the looked-ahead character is handled next
        }
        break;
      }
      case '}':
      case ']':
        out += '\n';
        // A closing bracket too many must not take the unsigned depth below 0, where it would wrap
        // to a huge indent.
        if (depth > 0) --depth;
        indent(out, depth);
        out += c;
        ++i;
        break;
      case ',':
        out += ",\n";
        indent(out, depth);
        ++i;
        break;
      case ':':
        out += ": ";
        ++i;
        break;
      default:
        out += c;
        ++i;
        break;
    }
  }
  out += '\n';
  return out;
}

}  // namespace kiv
