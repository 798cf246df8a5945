/*
 * Sizes a tree by a recursive walk that sums its regular files, each step reporting through one
 * shared error code.
 */
#include "quarn-core/fs/dir_size.hpp"

namespace quarn {

namespace fs = std::filesystem;

std::expected<std::uint64_t, std::error_code> dir_size(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status top = fs::status(dir, ec);
  if (ec) return 0;
  if (!fs::is_directory(top)) return fs::is_regular_file(top) ? fs::file_size(dir, ec) : 0;

  std::uint64_t total = 0;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return std::unexpected(ec);
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (fs::is_regular_file(st)) {
      const auto size = it->file_size(ec);
      if (ec) return std::unexpected(ec);
      total += size;
    }
  }
  // A failed increment turns the iterator into the end one, so the loop stops without reaching its
  // own check; this one keeps a partial total from passing as complete.
  if (ec) return std::unexpected(ec);
  return total;
}

bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  static_cast<void>(fs::status(p, ec));
  return !ec;
}

}  // namespace quarn
