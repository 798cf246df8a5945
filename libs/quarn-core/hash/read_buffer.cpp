#include "quarn-core/hash/read_buffer.hpp"

#include <mutex>
#include <new>
#include <vector>

namespace quarn {

namespace {

// Enough for every hashing thread of a busy machine; more would only hold memory.
constexpr std::size_t kStashed = 32;
constexpr std::align_val_t kPage{4096};

struct Stash {
  std::mutex mutex;
  std::vector<ReadBuffer::Bytes> free;
};

Stash& stash() {
  static Stash s;
  return s;
}

}  // namespace

ReadBuffer::ReadBuffer(std::size_t size) {
  if (size <= kKeptBytes) {
    size_ = kKeptBytes;
    Stash& s = stash();
    const std::lock_guard lock(s.mutex);
    if (!s.free.empty()) {
      bytes_ = std::move(s.free.back());
      s.free.pop_back();
      return;
    }
  } else {
    size_ = size;
  }
  // Not cleared: every byte is read into before it is used.
  bytes_.reset(static_cast<std::uint8_t*>(::operator new[](size_, kPage)));
}

void ReadBuffer::Free::operator()(std::uint8_t* p) const {
  ::operator delete[](p, kPage);
}

ReadBuffer::~ReadBuffer() {
  if (!bytes_ || size_ != kKeptBytes) return;
  Stash& s = stash();
  const std::lock_guard lock(s.mutex);
  if (s.free.size() < kStashed) s.free.push_back(std::move(bytes_));
}

}  // namespace quarn
