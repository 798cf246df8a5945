#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quarn-core/types/multihash.hpp"

namespace quarn {

// The plain BLAKE3 digest of `data`, with the tree's subtrees spread over up to `threads`
// threads (0: one per core). Small inputs are hashed on the calling thread.
Digest blake3_parallel(std::span<const std::uint8_t> data, unsigned threads = 0);

// The same over the first `size` bytes of an open file: each thread reads its own pieces with
// positional reads. None when a read fails or the file ends early.
std::optional<Digest> blake3_parallel_file(int fd, std::uint64_t size, unsigned threads = 0);

}  // namespace quarn
