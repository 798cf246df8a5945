#pragma once

#include <cstdint>
#include <string>

namespace quarn {

// How a stored delta object is compressed; a code this build does not know is kept.
struct Compression {
  enum class Kind : std::uint8_t { zstd, xz, unknown };
  Kind kind = Kind::zstd;
  std::uint16_t code = 1;  // the wire code: 1 zstd, 2 xz

  static Compression from_code(std::uint16_t code);
  static Compression zstd() { return {Kind::zstd, 1}; }
  static Compression xz() { return {Kind::xz, 2}; }

  bool known() const { return kind != Kind::unknown; }
  // "zstd", "xz", "unknown(7)"
  std::string text() const;

  bool operator==(const Compression&) const = default;
};

}  // namespace quarn
