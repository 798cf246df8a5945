/*
 * Reads a folder's device and inode, following links, and collects them for the folder and its
 * parents up to the root.
 */
#include "quarn-core/install/folder_identity.hpp"

#include <sys/stat.h>

#include "quarn-core/install/install_dir_claims.hpp"

namespace quarn {

namespace fs = std::filesystem;

std::optional<FolderIdentity> folder_identity(const fs::path& dir) {
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<FolderIdentity> identity_chain(const fs::path& dir) {
  std::vector<FolderIdentity> out;
  fs::path p = claim_key(dir);
  while (true) {
    // A folder that does not exist is skipped, so the first entry may belong to a parent rather
    // than to `dir`.
    if (auto id = folder_identity(p)) out.push_back(*id);
    if (!p.has_relative_path()) break;
    p = p.parent_path();
  }
  return out;
}

}  // namespace quarn
