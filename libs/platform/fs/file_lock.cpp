/*
 * Tries the two kinds of lock in turn, since on a local Linux file neither fcntl nor flock sees
 * the other's.
 */
#include "platform/fs/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/unique_fd.hpp"

namespace orvane::platform::fs {

bool is_file_locked(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return errno != ENOENT;
  struct flock query {};
  // Asking as a writer makes another process's read lock a conflict too; l_len 0 reaches to the
  // file's end.
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_GETLK, &query) == 0 && query.l_type != F_UNLCK) return true;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace orvane::platform::fs
