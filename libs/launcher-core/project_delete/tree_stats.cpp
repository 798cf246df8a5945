/*
 * Adds up the files, folders and bytes of a tree, using a list of folders still to visit instead
 * of recursion. Errors do not stop the walk but are counted, so a caller can tell a full measure
 * from a partial one.
 */
#include "launcher-core/project_delete/tree_stats.hpp"

#include "platform/fs/dir_handle.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace orvane::core {

using platform::fs::DirHandle;
using platform::fs::open_folder;

TreeStats measure_tree(const std::filesystem::path& folder) {
  TreeStats stats;
  std::vector<std::string> pending{folder.string()};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    DirHandle dir = open_folder(AT_FDCWD, current.c_str());
    if (!dir) {
      ++stats.unreadable;
      continue;
    }
    while (true) {
      // readdir gives null both at the end and on failure, and only errno tells them apart, so an
      // older value must be cleared before each call.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) ++stats.unreadable;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ++stats.unreadable;
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        ++stats.dirs;
        pending.push_back(current + "/" + entry->d_name);
      } else {
        ++stats.files;
        // This is the file's length, not the disk space it takes, and a file with two hard links
        // in the tree is counted twice.
        stats.bytes += static_cast<std::uint64_t>(st.st_size);
      }
    }
  }
  return stats;
}

}  // namespace orvane::core
