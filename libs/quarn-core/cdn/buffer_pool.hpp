#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn {

// Byte buffers handed from one chunk to the next, so that the chunk pipeline does not fault in
// and zero fresh pages for every object it fetches, opens and inflates. A buffer comes back with
// whatever size and contents it had: callers size it themselves, and a resize to the size it had
// before costs nothing. Thread-safe.
class BufferPool {
 public:
  // Keeps at most `keep` idle buffers, none with a capacity above `max_capacity`.
  explicit BufferPool(std::size_t keep = 32, std::size_t max_capacity = std::size_t{32} << 20);

  std::vector<std::uint8_t> take();
  void give(std::vector<std::uint8_t>&& buffer);
  std::size_t idle() const;

 private:
  const std::size_t keep_;
  const std::size_t max_capacity_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> idle_;
};

}  // namespace quarn
