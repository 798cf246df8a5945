#include "quarn-core/install/tree_walk.hpp"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// An entry's own type, from what the listing of its folder said where it said it (no call to the
// file system for each entry), else from its own metadata.
fs::file_status own_status(const fs::directory_entry& entry, std::error_code& ec) {
  if (entry.is_symlink(ec)) return fs::file_status(fs::file_type::symlink);
  if (!ec && entry.is_directory(ec)) return fs::file_status(fs::file_type::directory);
  if (!ec && entry.is_regular_file(ec)) return fs::file_status(fs::file_type::regular);
  ec.clear();
  return entry.symlink_status(ec);
}

}  // namespace

void walk_install_tree(const fs::path& dir, const ForeignFolders& foreign,
                       const std::function<void(const TreeEntry&)>& visit) {
  std::error_code ec;
  if (foreign.contains(dir)) return;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::file_status st = own_status(*it, ec);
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
