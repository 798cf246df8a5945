#pragma once

#include <filesystem>
#include <functional>

#include "quarn-core/install/foreign_folders.hpp"

namespace quarn {

// One entry met by walk_install_tree: its path, its own type (links not followed) and its depth
// (0 for what lies directly in the folder walked).
struct TreeEntry {
  const std::filesystem::path& path;
  std::filesystem::file_status status;
  int depth;
};

// Walks everything below `dir` without following links, in the order the folders list it. An
// entry that cannot be read is passed over, an unreadable folder ends only its own part of the
// walk, and the `foreign` folders are passed over with all they hold. Visits nothing when `dir`
// cannot be listed or is itself foreign.
void walk_install_tree(const std::filesystem::path& dir, const ForeignFolders& foreign,
                       const std::function<void(const TreeEntry&)>& visit);

}  // namespace quarn
