/*
 * Turns the given folders into device and inode pairs once, then compares each folder asked about
 * with them.
 */
#include "quarn-core/install/foreign_folders.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace quarn {

ForeignFolders::ForeignFolders(const std::vector<std::filesystem::path>& dirs) {
  for (const auto& d : dirs) {
    struct stat st {};
    // stat follows a link to the folder it names, while contains() uses lstat, so a link asked
    // about there never matches.
    if (::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      ids_.emplace_back(static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino));
  }
}

bool ForeignFolders::contains(const std::filesystem::path& dir) const {
  if (ids_.empty()) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::pair<std::uint64_t, std::uint64_t> id{static_cast<std::uint64_t>(st.st_dev),
                                                   static_cast<std::uint64_t>(st.st_ino)};
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

}  // namespace quarn
