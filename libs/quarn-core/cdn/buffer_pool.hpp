#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/memory/mapped_buffer.hpp"

namespace quarn {

// Byte buffers handed from one chunk to the next, so that the chunk pipeline does not map and
// fault in fresh pages for every object it fetches, opens and inflates. Their resize never clears
// what it adds, so that sizing one within its capacity costs nothing; a new buffer's pages become
// present only as they are written. Thread-safe.
//
// Buffers come in size classes: the most a stored chunk of 4 KiB × 2^k × (1, 1.25, 1.5 or 1.75)
// plaintext bytes can take (chunk_object_bound), so that a chunk of a whole chunk size takes
// exactly its bound, a short chunk a buffer of its own size (within a quarter), and either
// holds its object as received as well as its plaintext. A buffer of a class is reused only for
// that class, so what a chunk holds is its class, never a larger buffer left by another.
//
// The pool's bytes bound the buffers it has handed out and those it keeps idle together: a
// chunk's buffer given back is kept while they stay within it, so that the chunks of a file
// finished at once leave their buffers for the next ones (the bytes in use fall as the idle ones
// rise), and a new buffer of a class with none idle lets idle ones of other classes go.
class BufferPool {
 public:
  using Buffer = orvane::platform::memory::MappedByteBuffer;

  // The default: a run's chunk memory (32 MiB) and a quarter more, for the chunks being inflated,
  // which hold their object and their plaintext at once.
  explicit BufferPool(std::size_t bytes = std::size_t{40} << 20);

  // The capacity of the buffer take(n) hands out: the smallest class that holds `n` bytes, or
  // `n` itself above the largest class.
  static std::size_t size_class(std::size_t n);

  // An empty buffer, idle or new, of the class of `n` bytes.
  Buffer take(std::size_t n);
  // Kept for its class (the largest its capacity holds) while the buffers handed out and kept
  // stay within the pool's bytes; dropped otherwise. A buffer taken and never given back counts
  // as handed out until the pool goes: the pool then keeps fewer, never more.
  void give(Buffer&& buffer);
  std::size_t idle() const;
  std::size_t idle_bytes() const;
  // What the buffers handed out and not given back hold.
  std::size_t lent_bytes() const;

 private:
  static constexpr std::size_t kClasses = 48;  // 4 KiB to 14 MiB of plaintext
  static const std::array<std::size_t, kClasses>& classes();

  // Called with the lock held: idle buffers taken out, smallest classes first (the cheapest to
  // make again), until what is lent and kept is within the pool's bytes; the caller drops them
  // once the lock is let go.
  void trim(std::vector<Buffer>& dropped);

  const std::size_t bytes_;
  mutable std::mutex mutex_;
  std::array<std::vector<Buffer>, kClasses> idle_;
  std::size_t idle_count_ = 0;
  std::size_t idle_bytes_ = 0;
  std::size_t lent_bytes_ = 0;
};

}  // namespace quarn
