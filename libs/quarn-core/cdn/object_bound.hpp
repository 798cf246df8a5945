#pragma once

#include <cstdint>

namespace quarn {

// The most a stored chunk of `length` plaintext bytes can take: zstd's worst case for that
// length, and the tag.
std::uint64_t chunk_object_bound(std::uint64_t length);

}  // namespace quarn
