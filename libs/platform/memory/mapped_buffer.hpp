#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/memory/byte_buffer.hpp"

namespace orvane::platform::memory {

// Storage of a large buffer mapped from the system for it alone, and given back to it when the
// buffer goes: malloc's arenas keep what is freed in them for their next allocations, so that
// buffers of many sizes made and dropped by several threads for hours leave them holding more
// and more memory that nothing uses. The pages are made present only as they are written, so
// that a buffer sized for the most an object may take costs only what it holds. Small buffers
// come from malloc as usual. Like DefaultInitAllocator, resize() does not clear what it adds.
template <class T>
struct MappedAllocator : DefaultInitAllocator<T> {
  // From this size on a buffer has a mapping of its own (malloc's own first threshold).
  static constexpr std::size_t kMapFrom = std::size_t{128} << 10;

  template <class U>
  struct rebind {
    using other = MappedAllocator<U>;
  };
  MappedAllocator() = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom) return std::allocator<T>().allocate(n);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom) return std::allocator<T>().deallocate(p, n);
    ::munmap(p, bytes);
  }
  template <class U>
  bool operator==(const MappedAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes whose large storage is a mapping of its own, and whose resize() does not clear.
using MappedByteBuffer = std::vector<std::uint8_t, MappedAllocator<std::uint8_t>>;

}  // namespace orvane::platform::memory
