#include "apps/protected_folders.hpp"

#include <vector>

#include "launcher-core/settings/folders.hpp"

namespace orvane::apps {

namespace fs = std::filesystem;

namespace {

// The absolute path without ".", ".." or a trailing separator.
fs::path normal(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
  return n;
}

// Every form of `p` worth comparing: as written and with its links resolved.
std::vector<fs::path> forms(const fs::path& p) {
  std::vector<fs::path> out{normal(p)};
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(p, ec);
  if (!ec && !resolved.empty()) out.push_back(normal(resolved));
  return out;
}

// Whether `outer` is `inner` or one of its ancestors, component by component.
bool contains(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

bool holds_protected_folder(const fs::path& dir, const fs::path& default_install_dir) {
  if (!dir.is_absolute()) return true;
  std::vector<fs::path> guarded{fs::path("/"), core::resolve_library_dir()};
  if (auto home = core::home_dir()) guarded.push_back(*home);
  if (default_install_dir.is_absolute()) guarded.push_back(default_install_dir);
  for (const auto& d : forms(dir)) {
    for (const auto& g : guarded) {
      for (const auto& gf : forms(g)) {
        if (contains(d, gf)) return true;
      }
    }
  }
  return false;
}

}  // namespace orvane::apps
