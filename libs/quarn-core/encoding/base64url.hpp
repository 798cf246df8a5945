#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Base64 with the URL-safe alphabet of RFC 4648 ("-" and "_"), without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Strict: "=" and characters outside the alphabet are refused, and so are a length that no
// encoding has (4n + 1) and bits left over in the last character that are not zero.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);
// The same into `out`, which the text must fill exactly: for the many short values of a list,
// decoded without a buffer of their own.
bool base64url_decode_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace quarn
