#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/hash/blake3.hpp"

namespace quarn {

// Writes a stream of bytes to a file in pieces of a fixed size (the last may be shorter),
// hashing each piece with BLAKE3 as it leaves. `written` is told the running total after every
// piece. Holds one piece.
class HashingWriter {
 public:
  HashingWriter(int fd, std::size_t piece, std::function<void(std::uint64_t)> written = {});

  // False when a write failed (errno tells why); nothing more is written after that.
  bool take(std::span<const std::uint8_t> bytes);
  // Writes what is held.
  bool flush();

  std::uint64_t total() const { return total_; }
  orvane::platform::hash::Digest32 digest() const { return hash_.finalize(); }

 private:
  bool write_out(std::span<const std::uint8_t> bytes);

  int fd_;
  std::size_t piece_size_;
  std::vector<std::uint8_t> piece_;
  orvane::platform::hash::Blake3 hash_;
  std::uint64_t total_ = 0;
  std::function<void(std::uint64_t)> written_;
};

}  // namespace quarn
