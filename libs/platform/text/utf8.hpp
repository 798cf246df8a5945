#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::text {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it does not start with one.
// Overlong forms, surrogates and values above U+10FFFF are invalid.
std::size_t valid_sequence_length(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Replaces every maximal invalid subsequence with U+FFFD, as the Unicode standard recommends.
std::string to_utf8_lossy(std::string_view s);

// Decodes the code point at the start of valid UTF-8 text; `length` receives its byte count.
char32_t decode_first(std::string_view s, std::size_t& length);

void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);

// Strips Unicode white space at both ends of valid UTF-8 text (invalid bytes are not space).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// The text after a leading UTF-8 byte order mark, when it has one.
std::string_view skip_bom(std::string_view s);

// At most `max_bytes` of the text, cut at a character boundary, with "…" appended when anything
// was cut: for outside texts copied into logs, statuses and events.
std::string clip_utf8(std::string_view s, std::size_t max_bytes);

// ASCII helpers.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace orvane::platform::text
