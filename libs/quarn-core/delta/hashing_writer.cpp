#include "quarn-core/delta/hashing_writer.hpp"

#include <algorithm>
#include <string_view>

#include "platform/fs/file_io.hpp"

namespace quarn {

namespace {

constexpr std::size_t kWriteSize = std::size_t{1} << 18;

}  // namespace

HashingWriter::HashingWriter(int fd, std::size_t piece, std::function<void(std::uint64_t)> written)
    : fd_(fd), piece_size_(piece), hash_(piece), written_(std::move(written)) {}

bool HashingWriter::take(std::span<const std::uint8_t> bytes) {
  // Whole pieces leave from where they are, without a copy.
  while (piece_.empty() && bytes.size() >= piece_size_) {
    if (!write_out(bytes.first(piece_size_))) return false;
    bytes = bytes.subspan(piece_size_);
  }
  while (!bytes.empty()) {
    if (piece_.capacity() < piece_size_) piece_.reserve(piece_size_);
    const std::size_t n = std::min(bytes.size(), piece_size_ - piece_.size());
    piece_.insert(piece_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (piece_.size() == piece_size_ && !flush()) return false;
  }
  return true;
}

bool HashingWriter::flush() {
  if (piece_.empty()) return true;
  if (!write_out(piece_)) return false;
  piece_.clear();
  return true;
}

bool HashingWriter::write_out(std::span<const std::uint8_t> bytes) {
  const auto write = [&] {
    // A piece leaves in writes of at most 256 KiB: new page-cache memory for one write of 1 MiB
    // costs the kernel about twice as much per byte as for writes of this size.
    for (std::size_t at = 0; at < bytes.size(); at += kWriteSize) {
      const std::size_t n = std::min(kWriteSize, bytes.size() - at);
      if (!orvane::platform::fs::write_all(
              fd_, std::string_view(reinterpret_cast<const char*>(bytes.data() + at), n)))
        return false;
    }
    return true;
  };
  if (!hash_.add(bytes, write)) return false;
  total_ += bytes.size();
  if (written_) written_(total_);
  return true;
}

}  // namespace quarn
