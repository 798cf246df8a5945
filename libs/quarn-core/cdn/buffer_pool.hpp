#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/memory/byte_buffer.hpp"

namespace quarn {

// Byte buffers handed from one chunk to the next, so that the chunk pipeline does not fault in
// fresh pages for every object it fetches, opens and inflates. Their resize never clears what it
// adds, so that sizing one within its capacity costs nothing. Thread-safe.
class BufferPool {
 public:
  using Buffer = orvane::platform::memory::ByteBuffer;

  // Keeps at most `keep` idle buffers, none with a capacity above `max_capacity`.
  explicit BufferPool(std::size_t keep = 32, std::size_t max_capacity = std::size_t{32} << 20);

  // An empty buffer, idle or new, with room for at least `capacity` bytes.
  Buffer take(std::size_t capacity);
  void give(Buffer&& buffer);
  std::size_t idle() const;

 private:
  const std::size_t keep_;
  const std::size_t max_capacity_;
  mutable std::mutex mutex_;
  std::vector<Buffer> idle_;
};

}  // namespace quarn
