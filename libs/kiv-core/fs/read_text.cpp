/*
 * Reads a size-capped file as validated text and turns each way that can fail into an Io error on
 * the path.
 */
#include "kiv-core/fs/read_text.hpp"

#include <fmt/format.h>

#include "platform/text/byte_size.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace pfs = orvane::platform::fs;

KivError read_error(const std::filesystem::path& path, const pfs::BoundedReadError& error,
                    std::uint64_t cap) {
  // Only the too_large kind is worded here from its size and the cap; other kinds carry a system
  // error.
  if (error.kind != pfs::BoundedReadError::Kind::too_large) return io_error(path, error.os_error);
  return KivError::Io{path, fmt::format("the file is {} bytes, more than the {} allowed",
                                        error.size, orvane::platform::text::byte_size(cap))};
}

std::expected<std::string, KivError> read_text_file(const std::filesystem::path& path,
                                                    std::uint64_t cap) {
  auto out = pfs::read_bounded(path, cap);
  if (!out) return std::unexpected(read_error(path, out.error(), cap));
  // Checked over the whole content, so one bad sequence rejects the file.
  if (!orvane::platform::text::is_valid_utf8(*out)) {
    return std::unexpected(KivError::Io{path, "stream did not contain valid UTF-8"});
  }
  return std::move(*out);
}

// A missing path or a failed lookup gives false instead of throwing.
bool is_file_at(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace kiv
