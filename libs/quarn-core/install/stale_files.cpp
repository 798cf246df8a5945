/*
 * Finds files that an earlier install left and the new version no longer names. The search builds
 * two sets of normalised, lower-cased paths, expected and recorded, then walks the tree. Each
 * regular file goes through the candidate test, and only one that is also in the recorded set is
 * reported.
 */
#include "quarn-core/install/stale_files.hpp"

#include "platform/text/utf8.hpp"
#include "quarn-core/install/tree_walk.hpp"
#include "quarn-core/run/engine_files.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/text/unicode_lower.hpp"

namespace quarn {

namespace fs = std::filesystem;

std::optional<std::string> stale_file_candidate(
    const fs::path& install_dir, const std::unordered_set<std::string>& expected_lower,
    const fs::path& file) {
  const std::string& dir = install_dir.native();
  const std::string& full = file.native();
  if (dir.empty()) return std::nullopt;
  std::size_t skip = dir.size();
  // The separator is skipped too: with "/a/b" as the folder, the relative part of "/a/b/c" starts
  // at 5, while "/a/bc/d" is refused below because a 'c' stands where the slash must be.
  if (dir.back() != '/') ++skip;
  if (full.size() <= skip || full.compare(0, dir.size(), dir) != 0 ||
      (dir.back() != '/' && full[dir.size()] != '/')) {
    return std::nullopt;
  }
  const std::string relative =
      orvane::platform::text::to_utf8_lossy(std::string_view(full).substr(skip));
  if (relative == engine_files::kStateFile || engine_files::is_state_temp(relative))
    return std::nullopt;
  if (relative.ends_with(engine_files::kPartSuffix) ||
      relative.ends_with(engine_files::kAsideSuffix)) {
    return std::nullopt;
  }
  if (expected_lower.contains(unicode_lower(canonical_manifest_path(relative))))
    return std::nullopt;
  return relative;
}

std::vector<std::string> find_stale_files(const fs::path& install_dir,
                                          const std::vector<std::string>& expected_paths,
                                          const std::vector<std::string>& recorded_paths,
                                          const ForeignFolders& foreign) {
  std::vector<std::string> out;
  std::error_code ec;
  if (recorded_paths.empty() || !install_dir_usable(install_dir)) return out;
  static_cast<void>(fs::status(install_dir, ec));
  if (ec) return out;
  std::unordered_set<std::string> expected;
  expected.reserve(expected_paths.size());
  for (const auto& p : expected_paths) expected.insert(unicode_lower(canonical_manifest_path(p)));
  std::unordered_set<std::string> recorded;
  recorded.reserve(recorded_paths.size());
  for (const auto& p : recorded_paths) {
    std::string key = unicode_lower(canonical_manifest_path(p));
    // A path still expected is left out, so an empty set afterwards means that nothing can be
    // stale and the walk is spared.
    if (!expected.contains(key)) recorded.insert(std::move(key));
  }
  if (recorded.empty()) return out;

  walk_install_tree(install_dir, foreign, [&](const TreeEntry& e) {
    // The status is the entry's own, so a link that now stands at a recorded path is not reported.
    if (!fs::is_regular_file(e.status)) return;
    auto c = stale_file_candidate(install_dir, expected, e.path);
    if (c && recorded.contains(unicode_lower(canonical_manifest_path(*c))))
      out.push_back(std::move(*c));
  });
  return out;
}

}  // namespace quarn
