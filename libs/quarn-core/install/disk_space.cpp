#include "quarn-core/install/disk_space.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/fs/free_space.hpp"
#include "platform/text/byte_size.hpp"
#include "quarn-core/assemble/chunk_io.hpp"
#include "quarn-core/install/stale_files.hpp"
#include "quarn-core/install/tree_walk.hpp"
#include "quarn-core/run/engine_files.hpp"
#include "quarn-core/state/install_state.hpp"
#include "quarn-core/text/unicode_lower.hpp"

namespace quarn {

namespace fs = std::filesystem;
namespace text = orvane::platform::text;

namespace {

// What a file takes on disk, not its size: part files are made at their full size before their
// chunks arrive.
std::uint64_t allocated(const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

struct Room {
  std::uint64_t needed = 0;  // what the run still writes
  std::uint64_t staged = 0;  // what the folder's part files take
};

Room room_of(const Installation& installation, const std::vector<LoadedDepot>& depots,
             const ForeignFolders& foreign, const std::set<fs::path>& movable) {
  const fs::path& dir = installation.install_dir();
  // The content the install state says each path holds, and when it was written.
  const std::optional<InstallState> state = read_install_state(installation);
  std::map<std::string, Multihash, std::less<>> recorded;
  if (state) {
    for (const auto& d : state->installed_depots) {
      for (const auto& [path, hash] : d.files) recorded.emplace(canonical_manifest_path(path), hash);
    }
  }
  // By the paths' text, as the walk gives them: comparing paths part by part costs more than the
  // rest of the check for a tree of many small files.
  std::unordered_map<std::string, const ManifestFile*> targets, parts;
  std::unordered_set<std::string> expected_lower;
  std::uint64_t total = 0;
  for (const auto& d : depots) {
    for (const auto& f : d.manifest.files) {
      // The cleaning leaves the files of other platforms alone too.
      const std::string canonical = canonical_manifest_path(f.path);
      expected_lower.insert(unicode_lower(canonical));
      if (!applies_to(f, installation.platform())) continue;
      const fs::path target = dir / canonical;
      targets.emplace(target.native(), &f);
      parts.emplace(part_path_of(target).native(), &f);
      total += f.size;
    }
  }
  const auto stays = [&](const ManifestFile& f, const struct stat& st) {
    if (f.user_modifiable) return true;  // left as the user has it
    if (static_cast<std::uint64_t>(st.st_size) != f.size) return false;
    const auto r = recorded.find(canonical_manifest_path(f.path));
    if (r == recorded.end() || r->second == f.root_hash) return true;
    // Replaced by a run that ended before it wrote the state: most likely with this content.
    return st.st_mtim.tv_sec > static_cast<std::time_t>(state->last_updated);
  };

  std::map<const ManifestFile*, std::uint64_t> reused;
  std::uint64_t freed = 0;
  Room room;
  walk_install_tree(dir, foreign, [&](const TreeEntry& e) {
    struct stat st {};
    if (!fs::is_regular_file(e.status) || ::lstat(e.path.c_str(), &st) != 0) return;
    if (auto t = targets.find(e.path.native()); t != targets.end()) {
      const ManifestFile& f = *t->second;
      if (stays(f, st)) reused[&f] += f.user_modifiable ? f.size : allocated(st);
      return;
    }
    if (auto p = parts.find(e.path.native()); p != parts.end()) {
      reused[p->second] += allocated(st);
      room.staged += allocated(st);
      return;
    }
    const std::string& name = e.path.native();
    if (name.ends_with(engine_files::kPartSuffix)) {
      // A part file of no file of this version: it stays until the run has ended.
      room.staged += allocated(st);
      return;
    }
    // What no manifest names stays until the end, but for the files moved where they are needed.
    if (movable.contains(e.path) && stale_file_candidate(dir, expected_lower, e.path))
      freed += allocated(st);
  });
  std::uint64_t kept = freed;
  for (const auto& [f, bytes] : reused) kept += std::min(bytes, f->size);
  room.needed = total > kept ? total - kept : 0;
  return room;
}

}  // namespace

std::expected<void, ContentError> check_disk_space(const Installation& installation,
                                                   const std::vector<LoadedDepot>& depots,
                                                   const ForeignFolders& foreign,
                                                   const std::set<fs::path>& movable) {
  const Room room = room_of(installation, depots, foreign, movable);
  if (room.needed == 0) return {};
  const auto free = orvane::platform::fs::free_space(installation.install_dir());
  if (!free || *free >= room.needed) return {};
  return std::unexpected(ContentError::no_room(
      DiskRoom{room.needed, *free, room.staged, false},
      fmt::format("the install {} and {} is free: {} more must be freed",
                  room.staged == 0 ? fmt::format("needs {} in all", text::byte_size(room.needed))
                                   : fmt::format("still needs {}", text::byte_size(room.needed)),
                  text::byte_size(*free), text::byte_size(room.needed - *free))));
}

ContentError disk_filled(const Installation& installation, const std::vector<LoadedDepot>& depots,
                         const ForeignFolders& foreign, const std::set<fs::path>& movable) {
  const Room room = room_of(installation, depots, foreign, movable);
  const auto free_bytes = orvane::platform::fs::free_space(installation.install_dir());
  const std::uint64_t free = free_bytes.value_or(0);
  // A disk with nothing free is full, whatever the count of what the run still writes says: the
  // run's own last writes (its state, the folders' entries) are not in that count.
  if (free_bytes && free > 0 && free >= room.needed) {
    // The figures deny a shortfall: the file system ran out of something else, or had a moment.
    const auto files = orvane::platform::fs::free_files(installation.install_dir());
    return ContentError::no_room(
        DiskRoom{room.needed, free, room.staged, true, files},
        files && *files == 0
            ? fmt::format("the disk cannot take more files: {} is free, but no file can be "
                          "created there",
                          text::byte_size(free))
            : fmt::format("the disk refused a write as full, although {} is free{}",
                          text::byte_size(free),
                          room.needed == 0 ? std::string()
                                           : fmt::format(" and the install needs {} more",
                                                         text::byte_size(room.needed))));
  }
  return ContentError::no_room(
      DiskRoom{room.needed, free, room.staged, true},
      room.needed > free
          ? fmt::format("the disk is full: the install still needs {} and {} is free: {} more "
                        "must be freed",
                        text::byte_size(room.needed), text::byte_size(free),
                        text::byte_size(room.needed - free))
          : fmt::format("the disk is full: {} is free, and the install needs a little more room "
                        "to put the files it has downloaded in place",
                        text::byte_size(free)));
}

std::uint64_t first_install_shortfall(const fs::path& dir, std::uint64_t install_size,
                                      const ForeignFolders& foreign) {
  std::uint64_t held = 0;
  walk_install_tree(dir, foreign, [&](const TreeEntry& e) {
    struct stat st {};
    if (fs::is_regular_file(e.status) && ::lstat(e.path.c_str(), &st) == 0) held += allocated(st);
  });
  if (install_size <= held) return 0;
  const std::uint64_t needed = install_size - held;
  const auto free = orvane::platform::fs::free_space(dir);
  return free && *free < needed ? needed - *free : 0;
}

}  // namespace quarn
