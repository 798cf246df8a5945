#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/memory/byte_buffer.hpp"

namespace quarn {

// Byte buffers handed from one chunk to the next, so that the chunk pipeline does not fault in
// fresh pages for every object it fetches, opens and inflates. Their resize never clears what it
// adds, so that sizing one within its capacity costs nothing. Thread-safe.
//
// Buffers come in size classes: the most a stored chunk of 4 KiB × 2^k × (1, 1.25, 1.5 or 1.75)
// plaintext bytes can take (chunk_object_bound), so that a chunk of a whole chunk size takes
// exactly its bound, a short chunk a buffer of its own size (within a quarter), and either
// holds its object as received as well as its plaintext. A buffer of a class is reused only for
// that class, so what a chunk holds is its class, never a larger buffer left by another.
class BufferPool {
 public:
  using Buffer = orvane::platform::memory::ByteBuffer;

  // Keeps idle buffers of at most `keep_bytes` in all.
  explicit BufferPool(std::size_t keep_bytes = std::size_t{32} << 20);

  // The capacity of the buffer take(n) hands out: the smallest class that holds `n` bytes, or
  // `n` itself above the largest class.
  static std::size_t size_class(std::size_t n);

  // An empty buffer, idle or new, of the class of `n` bytes.
  Buffer take(std::size_t n);
  // Kept for its class (the largest its capacity holds) while the idle buffers stay within the
  // pool's bytes; dropped otherwise.
  void give(Buffer&& buffer);
  std::size_t idle() const;
  std::size_t idle_bytes() const;

 private:
  static constexpr std::size_t kClasses = 48;  // 4 KiB to 14 MiB of plaintext
  static const std::array<std::size_t, kClasses>& classes();

  const std::size_t keep_bytes_;
  mutable std::mutex mutex_;
  std::array<std::vector<Buffer>, kClasses> idle_;
  std::size_t idle_count_ = 0;
  std::size_t idle_bytes_ = 0;
};

}  // namespace quarn
