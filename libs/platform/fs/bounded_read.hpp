#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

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

// Which files a bounded read takes.
enum class FileKinds {
  regular,  // anything else is refused, opened without blocking so a named pipe cannot hold
            // the caller up
  any,      // a pipe or a device is read as it comes (waiting for a pipe's writer), within the cap
};

// The whole of a file of at most `cap` bytes. Every file that came from outside (put on disk
// by a user, a project, another program or a server) is read through here, with a cap that
// fits its kind: a file whose size is over the cap is refused before anything is read or held,
// and one that grows while it is read, or states no size, is refused after at most cap + 1
// bytes.
std::expected<std::string, BoundedReadError> read_bounded(const std::filesystem::path& path,
                                                          std::uint64_t cap,
                                                          FileKinds kinds = FileKinds::regular);

}  // namespace orvane::platform::fs
