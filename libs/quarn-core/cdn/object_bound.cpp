/*
 * Sums zstd's worst-case compressed size and the tag, so an incompressible chunk still fits.
 */
#include "quarn-core/cdn/object_bound.hpp"

#include <zstd.h>

#include "quarn-core/crypto/object_cipher.hpp"

namespace quarn {

std::uint64_t chunk_object_bound(std::uint64_t length) {
  return ZSTD_compressBound(static_cast<std::size_t>(length)) + kTagSize;
}

}  // namespace quarn
