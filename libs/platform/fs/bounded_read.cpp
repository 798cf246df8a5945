#include "platform/fs/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The file opened without blocking, if it is a regular one of at most `cap` bytes; its size.
std::expected<std::uint64_t, BoundedReadError> open_checked(const std::filesystem::path& path,
                                                            std::uint64_t cap, UniqueFd& fd) {
  fd = open_file(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (!fd) return os_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(BoundedReadError{BoundedReadError::Kind::not_regular,
                                            S_ISDIR(st.st_mode) ? EISDIR : EINVAL, 0});
  }
  const auto stated = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (stated > cap) return too_large(fd.get(), stated);
  return stated;
}

}  // namespace

std::expected<BoundedFile, BoundedReadError> open_bounded(const std::filesystem::path& path,
                                                          std::uint64_t cap) {
  UniqueFd fd;
  if (auto opened = open_checked(path, cap, fd); !opened)
    return std::unexpected(std::move(opened.error()));
  return BoundedFile(std::move(fd), cap);
}

std::expected<std::size_t, BoundedReadError> BoundedFile::read(char* into, std::size_t room) {
  // One byte past the cap, to see the end by.
  const std::uint64_t left = cap_ + 1 - read_;
  if (left == 0) return too_large(fd_.get(), read_);
  const ssize_t n =
      read_some(fd_.get(), into, static_cast<std::size_t>(std::min<std::uint64_t>(room, left)));
  if (n < 0) return os_failure(errno);
  read_ += static_cast<std::uint64_t>(n);
  if (read_ > cap_) return too_large(fd_.get(), read_);
  return static_cast<std::size_t>(n);
}

std::expected<void, BoundedReadError> BoundedFile::rewind() {
  if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return os_failure(errno);
  read_ = 0;
  return {};
}

std::expected<std::string, BoundedReadError> read_bounded(const std::filesystem::path& path,
                                                          std::uint64_t cap) {
  UniqueFd fd;
  auto opened = open_checked(path, cap, fd);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::uint64_t stated = *opened;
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
