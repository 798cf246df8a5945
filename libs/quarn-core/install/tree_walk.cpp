#include "quarn-core/install/tree_walk.hpp"

namespace quarn {

namespace fs = std::filesystem;

void walk_install_tree(const fs::path& dir, const ForeignFolders& foreign,
                       const std::function<void(const TreeEntry&)>& visit) {
  std::error_code ec;
  if (foreign.contains(dir)) return;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::file_status st = it->symlink_status(ec);
    if (!ec) {
      if (fs::is_directory(st) && foreign.contains(it->path())) {
        it.disable_recursion_pending();
      } else {
        visit(TreeEntry{it->path(), st, it.depth()});
      }
    }
    it.increment(ec);
    if (ec) {
      ec.clear();
      if (it == end) break;
      it.pop(ec);
      if (ec) break;
    }
  }
}

}  // namespace quarn
