#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn-core/error/content_error.hpp"

namespace quarn {

using Digest = std::array<std::uint8_t, 32>;

// The content address of a file, chunk, delta or manifest: a plain BLAKE3 digest. On the wire it
// is a multihash, the code 0x1e (BLAKE3) and the length 0x20 before the 32 digest bytes; as text
// those 34 bytes in unpadded URL-safe base64, 46 characters that always begin with "Hi".
class Multihash {
 public:
  static constexpr std::uint8_t kCode = 0x1E;
  static constexpr std::uint8_t kLength = 0x20;
  static constexpr std::size_t kWireSize = 34;
  static constexpr std::size_t kTextSize = 46;

  Multihash() = default;
  explicit Multihash(const Digest& d) : digest_(d) {}

  // The BLAKE3 digest of `bytes`.
  static Multihash of(std::span<const std::uint8_t> bytes);
  static Multihash of(std::string_view bytes);

  // The 34 wire bytes with the right prefix, or none.
  static std::optional<Multihash> from_wire(std::span<const std::uint8_t> bytes);
  // The text form; anything else is InvalidHash.
  static std::expected<Multihash, ContentError> from_text(std::string_view text);

  const Digest& digest() const { return digest_; }
  std::array<std::uint8_t, kWireSize> wire() const;
  std::string text() const;

  auto operator<=>(const Multihash&) const = default;

 private:
  Digest digest_{};
};

// The text form's digest: the parse the JSON documents use for their hash members.
std::expected<Digest, ContentError> parse_multihash_text(std::string_view text);

}  // namespace quarn
