#include "platform/fs/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/file_io.hpp"

namespace orvane::platform::fs {

namespace {

std::unexpected<BoundedReadError> os_failure(int error) {
  return std::unexpected(BoundedReadError{BoundedReadError::Kind::os, error, 0});
}

std::unexpected<BoundedReadError> too_large(int fd, std::uint64_t at_least) {
  // The size as it stands now, for a file that grew while it was read.
  struct stat st {};
  std::uint64_t size = at_least;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    size = std::max(size, static_cast<std::uint64_t>(st.st_size));
  return std::unexpected(BoundedReadError{BoundedReadError::Kind::too_large, 0, size});
}

}  // namespace

std::expected<std::string, BoundedReadError> read_bounded(const std::filesystem::path& path,
                                                          std::uint64_t cap) {
  const UniqueFd fd = open_file(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (!fd) return os_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(BoundedReadError{BoundedReadError::Kind::not_regular,
                                            S_ISDIR(st.st_mode) ? EISDIR : EINVAL, 0});
  }
  const auto stated = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (stated > cap) return too_large(fd.get(), stated);
  // What the size says, and one byte to see the end by; files of the kernel's own that state
  // no size grow the text as they are read.
  const std::uint64_t limit = cap + 1;
  std::string out;
  out.reserve(static_cast<std::size_t>(stated + 1));
  char buf[65536];
  while (true) {
    const std::uint64_t room = limit - out.size();
    if (room == 0) return too_large(fd.get(), out.size());
    const ssize_t n = read_some(
        fd.get(), buf, static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof buf)));
    if (n < 0) return os_failure(errno);
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace orvane::platform::fs
