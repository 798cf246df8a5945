#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "quarn-core/types/multihash.hpp"

namespace quarn {

// The plain BLAKE3 digest of `data`, with the tree's subtrees spread over up to `threads`
// threads (0: one per CPU the caller may run on). Small inputs are hashed on the calling thread.
Digest blake3_parallel(std::span<const std::uint8_t> data, unsigned threads = 0);

// The same over the first `size` bytes of an open file: each thread reads its own pieces with
// positional reads (other threads help as blake3_chunks_and_file tells). None when a read fails
// or the file ends early.
std::optional<Digest> blake3_parallel_file(int fd, std::uint64_t size, unsigned threads = 0);

// One pass over a file cut in chunks: each chunk's own digest and, from the same bytes, the
// digest of the whole file.
struct ChunkedDigests {
  std::vector<Digest> chunks;  // the chunks read whole, in order, up to the first that was not
  std::optional<Digest> file;  // the whole file's, when asked for and every chunk was read
};

// Whether `chunk_size` lets a chunk stand as one subtree of the file's tree (a power of two of
// at least 1024 bytes), so that chunks can be hashed anywhere, in any order.
bool chunks_are_subtrees(std::uint32_t chunk_size);

// Reads the first `count` chunks of `chunk_size` bytes of the `size`-byte file `fd` (the last one
// may be shorter) with positional reads, each once, spread over up to `threads` threads (0: one
// per core), each thread reading through one buffer of at most a chunk. Other threads help only
// while fewer files than `threads` are being hashed at once; otherwise the calling thread carries
// the file through alone. With `whole_file` (which needs every chunk of `size`), the file's digest
// is joined from the chunks' chaining values. `chunk_size` must satisfy chunks_are_subtrees.
// `stop` is asked on the calling thread before each chunk it takes; none when it answered true.
std::optional<ChunkedDigests> blake3_chunks_and_file(int fd, std::uint64_t size,
                                                     std::uint32_t chunk_size, std::size_t count,
                                                     bool whole_file, unsigned threads,
                                                     const std::function<bool()>& stop);

// A chaining value of the BLAKE3 tree: what a subtree gives its parent.
using ChainingValue = std::array<std::uint8_t, 32>;

// A chunk's own digest and its chaining value in its file's tree, as chunk `index` of chunks of
// `chunk_size` bytes (chunks_are_subtrees; a chunk but the last holds that many), both from one
// pass over its bytes a piece at a time, while each piece is still in the core's cache.
struct ChunkInFile {
  Digest own;
  ChainingValue in_file;
};
ChunkInFile blake3_chunk_in_file(std::span<const std::uint8_t> bytes, std::uint32_t chunk_size,
                                 std::uint64_t index);

// The chunk's chaining value in its file's tree alone.
ChainingValue blake3_chunk_cv_in_file(std::span<const std::uint8_t> bytes, std::uint32_t chunk_size,
                                      std::uint64_t index);

// The digest of a file of at least two chunks from their chaining values in its tree, in order.
Digest blake3_file_of_chunks(std::span<const ChainingValue> chunks);

// BLAKE3 of a stream fed in pieces of one size, a power of two of at least 2048 bytes (the last
// piece may be shorter, and ends the stream). Each piece is cut in parts hashed on up to
// `threads` threads (0: one per CPU the caller may run on), while the caller's `beside` (writing
// the piece out, say) runs alongside them.
class PieceHasher {
 public:
  explicit PieceHasher(std::size_t piece, unsigned threads = 0);

  // Hashes the next piece and runs `beside` meanwhile; gives beside's answer.
  bool add(std::span<const std::uint8_t> bytes, const std::function<bool()>& beside);
  Digest finalize() const;

 private:
  using Cv = std::array<std::uint8_t, 32>;
  std::size_t piece_;
  unsigned threads_;
  std::uint64_t offset_ = 0;
  std::vector<Cv> cvs_;
  Cv first_left_{}, first_right_{};  // the first piece's halves: its own root needs them
  std::optional<Digest> only_;       // a stream of one short piece
};

}  // namespace quarn
