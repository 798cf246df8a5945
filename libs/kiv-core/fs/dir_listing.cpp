/*
 * Lists folders through the error-code forms of the iterators, so a folder that fails partway
 * keeps the entries already found.
 */
#include "kiv-core/fs/dir_listing.hpp"

#include <algorithm>

namespace kiv {

namespace fs = std::filesystem;

std::vector<fs::path> list_dir_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  // A stack replaces recursion. If a folder lists subfolders a and b, the result is a, b, the
  // contents of b, then those of a; a folder comes before its contents.
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      out.push_back(it->path());
      std::error_code type_ec;
      // The entry's own type: a link to a folder is not descended into.
      if (it->symlink_status(type_ec).type() == fs::file_type::directory && !type_ec) {
        stack.push_back(it->path());
      }
    }
  }
  return out;
}

std::vector<fs::path> list_dir_paths_sorted(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  // Directory order is unspecified, so sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kiv
