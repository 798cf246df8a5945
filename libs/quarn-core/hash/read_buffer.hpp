#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quarn {

// A read buffer for hashing files, lent from a stash that every thread shares. Its bytes are not
// cleared (each read writes what is then hashed), and a buffer of up to kKeptBytes goes back to
// the stash when dropped: the next file, on whichever pool thread it lands, reads into pages that
// are already present instead of mapping and faulting in fresh ones. Larger buffers are the
// caller's alone and are freed with it. Buffers start on a page: the kernel copies from the page
// cache into a buffer that is aligned as the page is several times faster than into one that is
// not (on some CPUs four times, which costs more than the hashing).
class ReadBuffer {
 public:
  static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;

  // At least `size` bytes (and at least one).
  explicit ReadBuffer(std::size_t size);
  ReadBuffer(ReadBuffer&&) noexcept = default;
  ReadBuffer& operator=(ReadBuffer&&) noexcept = delete;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer();

  std::uint8_t* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }

  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  using Bytes = std::unique_ptr<std::uint8_t[], Free>;

 private:
  Bytes bytes_;
  std::size_t size_ = 0;
};

}  // namespace quarn
