#include "quarn-core/fs/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/unique_fd.hpp"

namespace quarn {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Empties the folder open at `dir`.
std::expected<void, std::error_code> clear_dir(int dir) {
  const int listing = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return std::unexpected(last_error());
  std::unique_ptr<DIR, DirCloser> stream(fdopendir(listing));
  if (!stream) {
    const auto ec = last_error();
    close(listing);
    return std::unexpected(ec);
  }
  // The names are gathered first: removing entries while reading the stream may skip some.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = readdir(stream.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
    errno = 0;
  }
  if (errno != 0) return std::unexpected(last_error());
  stream.reset();

  for (const auto& name : names) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(last_error());
    }
    if (S_ISDIR(st.st_mode)) {
      orvane::platform::fs::UniqueFd sub(
          openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) {
        // Replaced by a link or a file since the stat: unlink whatever stands there now.
        if (errno == ENOTDIR || errno == ELOOP) {
          if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
            return std::unexpected(last_error());
          continue;
        }
        if (errno == ENOENT) continue;
        return std::unexpected(last_error());
      }
      if (auto cleared = clear_dir(sub.get()); !cleared) return cleared;
      if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return std::unexpected(last_error());
    } else if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(last_error());
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(last_error());
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    return {};
  }
  orvane::platform::fs::UniqueFd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOTDIR || errno == ELOOP) {
      if (unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
      return {};
    }
    return std::unexpected(last_error());
  }
  if (auto cleared = clear_dir(dir.get()); !cleared) return cleared;
  if (rmdir(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return {};
}

}  // namespace quarn
