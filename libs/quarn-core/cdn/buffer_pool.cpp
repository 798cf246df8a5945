/*
 * Lends byte buffers and keeps returned ones for reuse, sorted into size classes. take() rounds a
 * request up to a class and give() rounds a capacity down to one, so an idle buffer is large
 * enough for its class. One mutex guards the lists and counters, while buffer memory is reserved
 * and freed outside it. take() doesn't refuse when lent buffers alone exceed the pool's bytes:
 * trim() then just empties the idle lists.
 */
#include "quarn-core/cdn/buffer_pool.hpp"

#include <algorithm>
#include <cstdint>

#include "quarn-core/cdn/object_bound.hpp"

namespace quarn {

const std::array<std::size_t, BufferPool::kClasses>& BufferPool::classes() {
  static const auto table = [] {
    std::array<std::size_t, kClasses> t{};
    for (std::size_t j = 0; j < kClasses; ++j) {
      // Four steps to each doubling: j = 5 gives 8192 × 5 / 4 = 10240 bytes, multiplied first so
      // that the division stays exact.
      const std::uint64_t length = (std::uint64_t{4096} << (j / 4)) * (4 + j % 4) / 4;
      t[j] = static_cast<std::size_t>(chunk_object_bound(length));
    }
    return t;
  }();
  return table;
}

BufferPool::BufferPool(std::size_t bytes) : bytes_(bytes) {}

std::size_t BufferPool::size_class(std::size_t n) {
  const auto& c = classes();
  const auto it = std::lower_bound(c.begin(), c.end(), n);
  return it == c.end() ? n : *it;
}

void BufferPool::trim(std::vector<Buffer>& dropped) {
  for (std::size_t j = 0; j < kClasses && lent_bytes_ + idle_bytes_ > bytes_; ++j) {
    auto& idle = idle_[j];
    while (!idle.empty() && lent_bytes_ + idle_bytes_ > bytes_) {
      idle_bytes_ -= idle.back().capacity();
      --idle_count_;
      dropped.push_back(std::move(idle.back()));
      idle.pop_back();
    }
  }
}

BufferPool::Buffer BufferPool::take(std::size_t n) {
  const auto& c = classes();
  const auto it = std::lower_bound(c.begin(), c.end(), n);
  const std::size_t capacity = it == c.end() ? n : *it;
  Buffer b;
  std::vector<Buffer> dropped;
  {
    const std::lock_guard lock(mutex_);
    if (it != c.end()) {
      auto& idle = idle_[static_cast<std::size_t>(it - c.begin())];
      if (!idle.empty()) {
        b = std::move(idle.back());
        idle.pop_back();
        --idle_count_;
        idle_bytes_ -= b.capacity();
      }
    }
    // Counted before the memory is reserved, so that other threads allow for it once the lock
    // goes.
    lent_bytes_ += std::max(b.capacity(), capacity);
    // A new buffer: idle ones of other classes make room for it.
    if (b.capacity() < capacity) trim(dropped);
  }
  dropped.clear();
  b.clear();
  if (b.capacity() < capacity) b.reserve(capacity);
  return b;
}

void BufferPool::give(Buffer&& buffer) {
  const auto& c = classes();
  const std::size_t capacity = buffer.capacity();
  // The largest class this buffer holds.
  const auto it = std::upper_bound(c.begin(), c.end(), capacity);
  // Declared before the lock, so that a buffer that isn't kept is freed after the unlock.
  Buffer drop = std::move(buffer);
  const std::lock_guard lock(mutex_);
  // Clamped, as a buffer that grew while lent returns with more capacity than was counted, and the
  // unsigned total would wrap.
  lent_bytes_ -= std::min(lent_bytes_, capacity);
  if (capacity == 0 || it == c.begin() || capacity > c.back()) return;
  if (lent_bytes_ + idle_bytes_ + capacity > bytes_) return;
  idle_[static_cast<std::size_t>(it - c.begin()) - 1].push_back(std::move(drop));
  ++idle_count_;
  idle_bytes_ += capacity;
}

std::size_t BufferPool::idle() const {
  const std::lock_guard lock(mutex_);
  return idle_count_;
}

std::size_t BufferPool::idle_bytes() const {
  const std::lock_guard lock(mutex_);
  return idle_bytes_;
}

std::size_t BufferPool::lent_bytes() const {
  const std::lock_guard lock(mutex_);
  return lent_bytes_;
}

}  // namespace quarn
