/*
 * Compares the folders and files the new version needs with what is on disk. The first pass looks
 * for non-folders where a folder goes, the second for folders where a file goes, and walks what
 * these hold. Both match paths to the stale list by a lowercased key, and the first entry that may
 * not be removed ends the check with an error.
 */
#include "quarn-core/install/in_the_way.hpp"

#include <sys/stat.h>

#include <unordered_map>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
#include "quarn-core/install/stale_files.hpp"
#include "quarn-core/install/tree_walk.hpp"
#include "quarn-core/run/engine_files.hpp"
#include "quarn-core/text/unicode_lower.hpp"

namespace quarn {

namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& p) {
  return orvane::platform::text::to_utf8_lossy(p.native());
}

// Stale paths, manifest paths and paths found by the walk all meet under this key, so a difference
// in letter case alone does not make a file count as unknown.
std::string key_of(std::string_view path) {
  return unicode_lower(canonical_manifest_path(path));
}

ContentError file_in_the_way(const fs::path& path) {
  return ContentError::io(
      std::make_error_code(std::errc::file_exists),
      fmt::format("{} stands where this version of the game puts a folder, and the launcher did "
                  "not install it. Move it out of the game's folder, then try again.",
                  shown(path)));
}

ContentError folder_in_the_way(const fs::path& folder, const fs::path& holds) {
  return ContentError::io(
      std::make_error_code(std::errc::directory_not_empty),
      fmt::format("{} is a folder where this version of the game puts a file, and it holds {}, "
                  "which the launcher did not install. Move that out of the game's folder, then "
                  "try again.",
                  shown(folder), shown(holds)));
}

}  // namespace

bool is_engine_leftover(std::string_view relative) {
  return relative.ends_with(engine_files::kPartSuffix) ||
         relative.ends_with(engine_files::kAsideSuffix);
}

std::expected<std::vector<std::string>, ContentError> stale_files_in_the_way(
    const Installation& installation, const std::vector<LoadedDepot>& depots,
    const std::vector<std::string>& stale, const ForeignFolders& foreign) {
  const fs::path& dir = installation.install_dir();
  std::unordered_map<std::string, const std::string*> stale_by_key;
  for (const auto& s : stale) stale_by_key.emplace(key_of(s), &s);
  // The folders and files the run writes, each once, as the manifest spells it.
  std::unordered_map<std::string, std::string> folders, files;
  for (const auto& d : depots) {
    for (const auto& f : d.manifest.files) {
      if (!applies_to(f, installation.platform())) continue;
      const std::string path = canonical_manifest_path(f.path);
      files.emplace(unicode_lower(path), path);
      // Each slash ends one parent folder: `data/maps/a.pak` gives `data` and `data/maps`.
      for (std::size_t slash = path.find('/'); slash != std::string::npos;
           slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        folders.emplace(unicode_lower(folder), folder);
      }
    }
  }

  std::vector<std::string> out;
  for (const auto& [key, folder] : folders) {
    struct stat st {};
    // lstat does not follow links, so a link where a folder goes counts as in the way even when it
    // leads to a folder. Below a file lstat fails, so only the topmost obstacle is handled.
    if (::lstat((dir / folder).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const auto s = stale_by_key.find(key);
    if (s == stale_by_key.end()) return std::unexpected(file_in_the_way(dir / folder));
    // This is the stale list's own spelling, which may differ in case from the manifest's.
    out.push_back(*s->second);
  }
  // A folder where a file goes is removed once emptied: all it holds must be stale.
  for (const auto& [key, file] : files) {
    struct stat st {};
    const fs::path target = dir / file;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::optional<fs::path> kept;
    std::vector<std::string> leftovers;
    walk_install_tree(target, foreign, [&](const TreeEntry& e) {
      // The callback returns nothing that could stop the walk, so after the first find it passes
      // over the rest. Folders inside do not count by themselves.
      if (kept || fs::is_directory(e.status)) return;
      const std::string relative = shown(e.path.lexically_relative(dir));
      // A link or other special entry is refused even if its path is in the stale list.
      if (!fs::is_regular_file(e.status)) {
        kept = e.path;
      } else if (is_engine_leftover(relative)) {
        // A part file or aside copy of a run that stopped is the engine's own: it goes too, or
        // a version that turns this folder into a file could never be installed.
        leftovers.push_back(relative);
      } else if (!stale_by_key.contains(key_of(relative))) {
        kept = e.path;
      }
    });
    if (kept) return std::unexpected(folder_in_the_way(target, *kept));
    // Only leftovers are added: the other files found here are already in `stale`.
    out.insert(out.end(), leftovers.begin(), leftovers.end());
  }
  return out;
}

}  // namespace quarn
