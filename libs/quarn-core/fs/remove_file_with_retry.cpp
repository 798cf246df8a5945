/*
 * Unlinks a path in at most two attempts.
 */
#include "quarn-core/fs/remove_file_with_retry.hpp"

#include <unistd.h>

#include <cerrno>

namespace quarn {

std::expected<void, std::error_code> remove_file_with_retry(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  if (err == EACCES || err == EPERM) {
    if (::unlink(path.c_str()) == 0) return {};
    // The second attempt can fail differently, say with ENOENT after EACCES; the caller gets that
    // later error.
    err = errno;
  }
  return std::unexpected(std::error_code(err, std::generic_category()));
}

}  // namespace quarn
