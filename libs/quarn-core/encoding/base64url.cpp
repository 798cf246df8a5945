/*
 * Converts bytes to unpadded base64 text and back, using one alphabet string and a reverse table
 * built from it at compile time. Encoding turns three bytes into four characters, then handles one
 * or two left over; decoding gathers six bits per character and emits a byte once eight are there.
 */
#include "quarn-core/encoding/base64url.hpp"

#include <array>

namespace quarn {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Characters outside the alphabet keep -1, which the decoder takes as a refusal.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounded up: 1 byte needs (4 + 2) / 3 = 2 characters, 2 bytes need 10 / 3 = 3.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() * 3 / 4);
  if (!base64url_decode_into(text, out)) return std::nullopt;
  return out;
}

bool base64url_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 4 == 1 || text.size() * 3 / 4 != out.size()) return false;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t n = 0;
  for (char c : text) {
    const int v = kTable[static_cast<unsigned char>(c)];
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<std::uint8_t>(acc >> bits);
      // Keeps just the bits not yet emitted, so the final test sees only the leftover: "QQ" gives
      // 1040, emits 65 and leaves 0, while "QR" leaves 1 and is refused.
      acc &= (1u << bits) - 1;
    }
  }
  // What is left over must be padding bits of zero.
  return acc == 0;
}

}  // namespace quarn
