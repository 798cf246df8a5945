#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace orvane::platform::fs {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
// An open folder listing, closed (with its descriptor) once.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The listing of the folder open at `fd`, which it takes over (and closes when it fails).
inline DirHandle listing_of(int fd) {
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return dir;
}

// The listing of a folder opened through `at` (a descriptor or AT_FDCWD), never through a final
// link; null, with errno set, when it cannot be opened.
inline DirHandle open_folder(int at, const char* name) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return listing_of(fd);
}

}  // namespace orvane::platform::fs
