#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/fs/unique_fd.hpp"

namespace orvane::platform::fs {

// Why a bounded read gave nothing.
struct BoundedReadError {
  enum class Kind {
    os,           // open, fstat or read failed: `os_error` holds errno
    not_regular,  // a folder, a pipe, a device: `os_error` is EISDIR for a folder, else EINVAL
    too_large,    // more than the cap: `size` is how large the file was found to be
  };
  Kind kind = Kind::os;
  int os_error = 0;
  std::uint64_t size = 0;
};

// The whole of a regular file of at most `cap` bytes. Every file that came from outside (put on
// disk by a user, a project, another program or a server) is read through here, with a cap that
// fits its kind: a file whose size is over the cap is refused before anything is read or held,
// and one that grows while it is read, or states no size, is refused after at most cap + 1
// bytes. The file is opened without blocking and anything but a regular file is refused, so that
// a named pipe or a device in its place cannot hold the caller up.
std::expected<std::string, BoundedReadError> read_bounded(const std::filesystem::path& path,
                                                          std::uint64_t cap);

// The same file read in pieces, for a text that is walked rather than held: opened and checked
// as read_bounded does, and refused (too_large) once more than `cap` bytes have come.
class BoundedFile {
 public:
  // Up to `room` bytes; 0 at the end.
  std::expected<std::size_t, BoundedReadError> read(char* into, std::size_t room);
  // Back to the first byte, for another pass over the same file.
  std::expected<void, BoundedReadError> rewind();
  int fd() const { return fd_.get(); }

 private:
  friend std::expected<BoundedFile, BoundedReadError> open_bounded(
      const std::filesystem::path& path, std::uint64_t cap);
  BoundedFile(UniqueFd fd, std::uint64_t cap) : fd_(std::move(fd)), cap_(cap) {}

  UniqueFd fd_;
  std::uint64_t cap_;
  std::uint64_t read_ = 0;
};

std::expected<BoundedFile, BoundedReadError> open_bounded(const std::filesystem::path& path,
                                                          std::uint64_t cap);

}  // namespace orvane::platform::fs
