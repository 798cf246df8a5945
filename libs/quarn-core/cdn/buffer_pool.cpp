#include "quarn-core/cdn/buffer_pool.hpp"

namespace quarn {

BufferPool::BufferPool(std::size_t keep, std::size_t max_capacity)
    : keep_(keep), max_capacity_(max_capacity) {}

BufferPool::Buffer BufferPool::take(std::size_t capacity) {
  Buffer b;
  {
    const std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      b = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  b.clear();
  b.reserve(capacity);
  return b;
}

void BufferPool::give(Buffer&& buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > max_capacity_) {
    buffer = {};
    return;
  }
  Buffer drop;
  {
    const std::lock_guard lock(mutex_);
    if (idle_.size() < keep_) {
      idle_.push_back(std::move(buffer));
      return;
    }
    drop = std::move(buffer);
  }
}

std::size_t BufferPool::idle() const {
  const std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace quarn
