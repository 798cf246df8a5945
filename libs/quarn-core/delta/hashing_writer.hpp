#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "quarn-core/hash/parallel_blake3.hpp"

namespace quarn {

// Writes a stream of bytes to a file in pieces of a fixed size, a power of two of at least
// 2048 bytes (the last may be shorter), hashing each piece with BLAKE3 on the hash pool while it
// is written (in writes of at most 256 KiB). `written` is told the running total after every
// piece. Holds one piece.
class HashingWriter {
 public:
  HashingWriter(int fd, std::size_t piece, std::function<void(std::uint64_t)> written = {});

  // False when a write failed (errno tells why); nothing more is written after that.
  bool take(std::span<const std::uint8_t> bytes);
  // Writes what is held: the end of the stream.
  bool flush();

  std::uint64_t total() const { return total_; }
  Digest digest() const { return hash_.finalize(); }

 private:
  bool write_out(std::span<const std::uint8_t> bytes);

  int fd_;
  std::size_t piece_size_;
  std::vector<std::uint8_t> piece_;
  PieceHasher hash_;
  std::uint64_t total_ = 0;
  std::function<void(std::uint64_t)> written_;
};

}  // namespace quarn
