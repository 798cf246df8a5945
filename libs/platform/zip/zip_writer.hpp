#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/fs/unique_fd.hpp"
#include "platform/zip/zip_reader.hpp"

namespace orvane::platform::zip {

// Writes a reproducible zip: every entry deflated at level 6, dated 1980-01-01 00:00, mode
// -rw-r--r-- on a Unix host, UTF-8 names flagged, no comments, no data descriptors (sizes and
// CRC are written back into the local header once known) and ZIP64 records only where a size,
// an offset or the count needs them.
class ZipWriter {
 public:
  static ZipWriter over(fs::UniqueFd fd);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // `size` is the entry's length, which decides whether its local header carries ZIP64 sizes.
  std::expected<void, ZipError> start_entry(std::string_view name, std::uint64_t size);
  std::expected<void, ZipError> write(std::span<const char> bytes);
  // Writes the central directory and flushes everything to the file descriptor.
  std::expected<void, ZipError> finish();

 private:
  ZipWriter();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::platform::zip
