/*
 * Validates, repairs, decodes, trims and clips UTF-8 held in plain byte strings. Validation,
 * repair and trimming all rest on one table of lead bytes, read through maximal_prefix, so they
 * agree on what is well formed. The decoder does no checking of its own, and the trimming code
 * therefore measures a sequence before decoding it. The functions share no state, and the trimming
 * ones return views into the caller's bytes.
 */
#include "platform/text/utf8.hpp"

namespace orvane::platform::text {

namespace {

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Expected sequence length and the allowed range of the second byte, by lead byte.
struct Lead {
  std::size_t length;
  unsigned char lo, hi;
};

// Narrowed ranges for the second byte shut out overlong forms (after E0 and F0), surrogates (after
// ED) and values above U+10FFFF (after F4). Length 0 marks a byte that cannot lead: 80 to C1 and
// F5 to FF.
Lead lead_info(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Number of bytes of the maximal prefix of a valid sequence at s (at least 1 for invalid input).
std::size_t maximal_prefix(std::string_view s, bool& valid) {
  // Reads the first byte unchecked, so s must not be empty.
  const auto c = static_cast<unsigned char>(s[0]);
  const Lead l = lead_info(c);
  valid = false;
  if (l.length == 0) return 1;
  if (l.length == 1) {
    valid = true;
    return 1;
  }
  if (s.size() < 2) return 1;
  const auto c1 = static_cast<unsigned char>(s[1]);
  if (c1 < l.lo || c1 > l.hi) return 1;
  std::size_t i = 2;
  while (i < l.length) {
    // The offending byte is left out of the count and gets read afresh: E2 82 41 returns 2, and 41
    // then stands as "A".
    if (i >= s.size() || !is_cont(static_cast<unsigned char>(s[i]))) return i;
    ++i;
  }
  valid = true;
  return l.length;
}

}  // namespace

std::size_t valid_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  bool valid = false;
  const std::size_t n = maximal_prefix(s, valid);
  return valid ? n : 0;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = valid_sequence_length(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    bool valid = false;
    const std::size_t n = maximal_prefix(s.substr(i), valid);
    if (valid) {
      out.append(s.substr(i, n));
    } else {
      // One U+FFFD replaces the whole broken prefix. It takes three bytes, so the result can
      // outgrow the reserved size.
      out.append("\xEF\xBF\xBD");
    }
    i += n;
  }
  return out;
}

// The caller must pass a complete valid sequence, as neither the lead byte nor the length of s is
// checked.
char32_t decode_first(std::string_view s, std::size_t& length) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  length = lead_info(c).length;
  // The mask keeps the lead byte's payload bits. For E2 82 AC the length is 3 and the mask 0x0F,
  // so cp goes 0x2, 0x82, 0x20AC.
  char32_t cp = c & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  }
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_whitespace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = valid_sequence_length(s.substr(i));
    // Malformed bytes count as text and end the trimming.
    if (n == 0) break;
    std::size_t len = 0;
    if (!is_unicode_whitespace(decode_first(s.substr(i), len))) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last sequence: at most three continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_cont(static_cast<unsigned char>(s[start]))) --start;
    const std::string_view last = s.substr(start, end - start);
    // The sequence must fill the whole tail: in 41 80 the step back reaches 41, whose valid length
    // is 1, not 2, so trimming stops.
    if (valid_sequence_length(last) != last.size()) break;
    std::size_t len = 0;
    if (!is_unicode_whitespace(decode_first(last, len))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view skip_bom(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

std::string clip_utf8(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  // Here max_bytes is below s.size(), so s[end] is in range. Clipping 61 E2 82 AC to 2 bytes backs
  // off from 82 to E2 and keeps only 61.
  std::size_t end = max_bytes;
  // Back off continuation bytes so that no character is cut in two.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  std::string out(s.substr(0, end));
  // The ellipsis comes on top of max_bytes, adding three bytes in UTF-8.
  out += "\u2026";
  return out;
}

}  // namespace orvane::platform::text
