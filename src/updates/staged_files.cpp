#include "updates/staged_files.hpp"

#include <optional>
#include <set>

#include "platform/text/utf8.hpp"
#include "quarn-core/fs/dir_size.hpp"
#include "quarn-core/fs/remove_file_with_retry.hpp"
#include "quarn-core/run/engine_files.hpp"

namespace orvane::updates {

namespace fs = std::filesystem;
namespace files = quarn::engine_files;

namespace {

// Whether `p` is `root` or lies inside it, both in canonical form.
bool within(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

bool staged(const fs::path& path, bool top_level) {
  const std::string name = path.filename().native();
  if (!platform::text::is_valid_utf8(name)) return false;
  if (name.ends_with(files::kPartSuffix)) return true;
  if (top_level && files::is_state_temp(name)) return true;
  // A copy moved aside while its file was replaced; only redundant once the file is back.
  if (name.size() > files::kAsideSuffix.size() && name.ends_with(files::kAsideSuffix)) {
    fs::path target = path;
    target.replace_filename(name.substr(0, name.size() - files::kAsideSuffix.size()));
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(target, ec));
  }
  return false;
}

struct Walk {
  fs::path root;  // canonical
  // False: only finds whether there is anything staged, and stops at the first such file.
  bool remove = true;
  std::set<fs::path> seen;
  std::uint64_t found = 0;  // removed too, when removing

  std::expected<void, quarn::ContentError> dir(const fs::path& d, bool top_level) {
    std::error_code ec;
    fs::directory_iterator it(d, ec);
    if (ec) return {};
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path path = it->path();
      std::error_code kind_ec;
      if (fs::is_directory(path, kind_ec)) {
        // Followed only into folders of the install itself, and each once.
        std::error_code canon_ec;
        const fs::path real = fs::canonical(path, canon_ec);
        if (canon_ec || !within(real, root) || !seen.insert(real).second) continue;
        if (auto r = dir(path, false); !r) return r;
        if (!remove && found > 0) return {};
        continue;
      }
      if (!staged(path, top_level)) continue;
      if (!remove) {
        ++found;
        return {};
      }
      if (auto gone = quarn::remove_file_with_retry(path); !gone) {
        return std::unexpected(quarn::ContentError::io(gone.error()));
      }
      ++found;
    }
    return {};
  }
};

// The walk over the install directory, from its top; none when there is nothing to walk.
std::optional<Walk> walk_from(const fs::path& dir, bool remove) {
  if (!quarn::metadata_readable(dir)) return std::nullopt;
  std::error_code ec;
  Walk walk{fs::canonical(dir, ec), remove, {}, 0};
  if (ec) return std::nullopt;
  walk.seen.insert(walk.root);
  return walk;
}

}  // namespace

std::expected<std::uint64_t, quarn::ContentError> clean_staged_files(
    const quarn::Installation& installation) {
  const fs::path& dir = installation.install_dir();
  auto walk = walk_from(dir, true);
  if (!walk) return 0;
  if (auto r = walk->dir(dir, true); !r) return std::unexpected(std::move(r.error()));
  return walk->found;
}

bool has_staged_files(const quarn::Installation& installation) {
  const fs::path& dir = installation.install_dir();
  auto walk = walk_from(dir, false);
  return walk && walk->dir(dir, true) && walk->found > 0;
}

}  // namespace orvane::updates
