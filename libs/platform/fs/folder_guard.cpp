/*
 * Settles first what the path's text alone can tell, then compares the folder, read once, with
 * each guarded one, and asks the mount table last. An empty answer is the permission to go on.
 */
#include "platform/fs/folder_guard.hpp"

#include "platform/fs/folder_identity.hpp"
#include "platform/fs/mount_table.hpp"

namespace orvane::platform::fs {

std::optional<FolderRefusal> guard_folder(const std::filesystem::path& dir,
                                          std::span<const GuardedFolder> guarded) {
  using Kind = FolderRefusal::Kind;
  if (!dir.is_absolute()) return FolderRefusal{Kind::not_absolute, 0, {}};
  const FolderPlace place = folder_place(dir);
  if (!place.key.has_relative_path()) return FolderRefusal{Kind::root, 0, {}};
  for (std::size_t i = 0; i < guarded.size(); ++i) {
    // Skipped but still counted, so that `i` stays an index into the caller's span.
    if (guarded[i].path.empty()) continue;
    const auto relation = folder_relation(place, folder_place(guarded[i].path));
    if (!relation) continue;
    switch (*relation) {
      case FolderRelation::same:
        return FolderRefusal{Kind::is_guarded, i, {}};
      case FolderRelation::holds:
        return FolderRefusal{Kind::holds_guarded, i, {}};
      // Where lying inside is allowed the loop goes on, because a later guarded folder may still
      // refuse.
      case FolderRelation::inside:
        if (guarded[i].inside_refused) return FolderRefusal{Kind::inside_guarded, i, {}};
        break;
    }
  }
  // A path with no folder behind it has no identity and skips the mount checks.
  if (place.identity) {
    if (is_mount_point(place.key)) return FolderRefusal{Kind::mount_point, 0, {}};
    if (auto inside = mount_point_inside(place.key))
      return FolderRefusal{Kind::holds_mount_point, 0, std::move(*inside)};
  }
  return std::nullopt;
}

}  // namespace orvane::platform::fs
