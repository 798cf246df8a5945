#include "quarn-core/cdn/buffer_pool.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "quarn-core/cdn/object_bound.hpp"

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

const std::array<std::size_t, BufferPool::kClasses>& BufferPool::classes() {
  static const auto table = [] {
    std::array<std::size_t, kClasses> t{};
    for (std::size_t j = 0; j < kClasses; ++j) {
      const std::uint64_t length = (std::uint64_t{4096} << (j / 4)) * (4 + j % 4) / 4;
      t[j] = static_cast<std::size_t>(chunk_object_bound(length));
    }
    return t;
  }();
  return table;
}

BufferPool::BufferPool(std::size_t keep_bytes) : keep_bytes_(keep_bytes) {}

std::size_t BufferPool::size_class(std::size_t n) {
  const auto& c = classes();
  const auto it = std::lower_bound(c.begin(), c.end(), n);
  return it == c.end() ? n : *it;
}

BufferPool::Buffer BufferPool::take(std::size_t n) {
  const auto& c = classes();
  const auto it = std::lower_bound(c.begin(), c.end(), n);
  const std::size_t capacity = it == c.end() ? n : *it;
  Buffer b;
  if (it != c.end()) {
    const std::lock_guard lock(mutex_);
    auto& idle = idle_[static_cast<std::size_t>(it - c.begin())];
    if (!idle.empty()) {
      b = std::move(idle.back());
      idle.pop_back();
      --idle_count_;
      idle_bytes_ -= b.capacity();
    }
  }
  b.clear();
  if (b.capacity() < capacity) {
    b.reserve(capacity);
    populate(b.data(), b.capacity());
  }
  return b;
}

void BufferPool::give(Buffer&& buffer) {
  const auto& c = classes();
  const std::size_t capacity = buffer.capacity();
  // The largest class this buffer holds.
  const auto it = std::upper_bound(c.begin(), c.end(), capacity);
  Buffer drop = std::move(buffer);
  if (capacity == 0 || it == c.begin() || capacity > c.back()) return;
  const std::lock_guard lock(mutex_);
  if (idle_bytes_ + capacity > keep_bytes_) return;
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

}  // namespace quarn
