#include "quarn-core/types/multihash.hpp"

#include <algorithm>

#include "platform/hash/blake3.hpp"
#include "quarn-core/encoding/base64url.hpp"

namespace quarn {

Multihash Multihash::of(std::span<const std::uint8_t> bytes) {
  return Multihash(orvane::platform::hash::Blake3::hash(bytes));
}

Multihash Multihash::of(std::string_view bytes) {
  return of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<Multihash> Multihash::from_wire(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kWireSize || bytes[0] != kCode || bytes[1] != kLength) return std::nullopt;
  Digest d{};
  std::copy(bytes.begin() + 2, bytes.end(), d.begin());
  return Multihash(d);
}

std::expected<Multihash, ContentError> Multihash::from_text(std::string_view text) {
  if (text.size() != kTextSize) return std::unexpected(ContentError::invalid_hash());
  std::array<std::uint8_t, kWireSize> raw{};
  if (!base64url_decode_into(text, raw)) return std::unexpected(ContentError::invalid_hash());
  auto h = from_wire(raw);
  if (!h) return std::unexpected(ContentError::invalid_hash());
  return *h;
}

std::array<std::uint8_t, Multihash::kWireSize> Multihash::wire() const {
  std::array<std::uint8_t, kWireSize> out{};
  out[0] = kCode;
  out[1] = kLength;
  std::copy(digest_.begin(), digest_.end(), out.begin() + 2);
  return out;
}

std::string Multihash::text() const {
  return base64url_encode(wire());
}

std::expected<Digest, ContentError> parse_multihash_text(std::string_view text) {
  auto h = Multihash::from_text(text);
  if (!h) return std::unexpected(std::move(h.error()));
  return h->digest();
}

}  // namespace quarn
