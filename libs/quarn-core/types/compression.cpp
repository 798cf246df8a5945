#include "quarn-core/types/compression.hpp"

#include <fmt/format.h>

namespace quarn {

Compression Compression::from_code(std::uint16_t code) {
  switch (code) {
    case 1:
      return zstd();
    case 2:
      return xz();
    default:
      return {Kind::unknown, code};
  }
}

std::string Compression::text() const {
  switch (kind) {
    case Kind::zstd:
      return "zstd";
    case Kind::xz:
      return "xz";
    case Kind::unknown:
      break;
  }
  return fmt::format("unknown({})", code);
}

}  // namespace quarn
