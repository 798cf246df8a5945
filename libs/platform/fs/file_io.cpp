/*
 * Repeats open, write and read when a signal interrupts them, so that EINTR does not reach the
 * caller as a failure.
 */
#include "platform/fs/file_io.hpp"
#include "platform/fs/file_flush.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::platform::fs {

UniqueFd open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the bytes: of 10 with 4 written, the next turn offers the last
    // 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

ssize_t read_some(int fd, char* data, std::size_t size) {
  ssize_t n = -1;
  do {
    n = ::read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool sync_dir(const std::filesystem::path& dir) { return !flush_folder(dir); }

}  // namespace orvane::platform::fs
