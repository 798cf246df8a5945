#include "quarn-core/cdn/buffer_pool.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quarn {

namespace {

// A new buffer's pages are made present in one call rather than faulted in one by one by its
// first writer: on a virtual machine every fault is a trip through the hypervisor, and a run
// fills about a hundred MiB of fresh buffers before the pool has enough to hand round.
void populate(void* data, std::size_t size) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end <= start) return;
#ifdef MADV_POPULATE_WRITE
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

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
  const std::size_t had = b.capacity();
  b.reserve(capacity);
  if (b.capacity() != had) populate(b.data(), b.capacity());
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
