/*
 * Removes a folder for good, but first looks for other drives inside it: once through the
 * platform's mount lookup and once by a walk that compares device numbers. A find in either look
 * returns before the removal starts, so the tree stays whole. The platform removal then does the
 * work, and its stop is turned into one text for the user.
 */
#include "launcher-core/project_delete/tree_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/dir_handle.hpp"
#include "launcher-core/project_delete/folder_paths.hpp"
#include "launcher-core/project_delete/trash_facility.hpp"
#include "platform/error/os_reason.hpp"
#include "platform/fs/mount_table.hpp"
#include "platform/fs/tree_removal.hpp"

namespace orvane::core {

using platform::fs::DirHandle;
using platform::fs::open_folder;

namespace fs = std::filesystem;

namespace {

std::string join(const std::string& base, const char* name) {
  return base.ends_with('/') ? base + name : base + "/" + name;
}

bool is_dir_entry(int dir_fd, const dirent* entry) {
  // Some file systems leave the type unknown, and only then is the entry itself examined. A link
  // is not a folder either way.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool is_dot(std::string_view name) {
  return name == "." || name == "..";
}

// The first folder below `folder` on another device, by a walk that lists folders only.
std::optional<std::string> other_drive_inside(const std::string& folder, dev_t device) {
  // Folders wait on a list instead of the call stack, so a very deep tree cannot overflow it. The
  // last one added is visited first.
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    DirHandle dir = open_folder(AT_FDCWD, current.c_str());
    // A folder that cannot be opened is passed over, so an empty result means that no other drive
    // was seen.
    if (!dir) {
      continue;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
      if (is_dot(entry->d_name) || !is_dir_entry(::dirfd(dir.get()), entry)) continue;
      struct stat st {};
      // The directory entry carries no device number, so each folder is examined again; one that
      // has vanished or been replaced by a link since is skipped.
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(st.st_mode))
        continue;
      std::string child = join(current, entry->d_name);
      // Returning before the child is queued keeps the walk from ever listing the other drive.
      if (st.st_dev != device) return child;
      pending.push_back(std::move(child));
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> remove_tree_for_good(const fs::path& folder) {
  const std::string top = folder.string();
  struct stat root {};
  const bool known = ::lstat(top.c_str(), &root) == 0;
  // A bind mount from the same drive has the same device number as its surroundings, so the walk
  // below cannot tell it from a plain folder; mounts are asked for separately.
  if (auto inside = platform::fs::mount_point_inside(folder))
    return std::unexpected(mounted_inside_text(*inside));
  if (known) {
    if (auto other = other_drive_inside(top, root.st_dev))
      return std::unexpected(mounted_inside_text(shown_path(*other)));
  }
  auto removed = platform::fs::remove_tree_on_its_drive(folder, true);
  if (removed) return {};
  const auto& stop = removed.error();
  // A drive can still turn up here, mounted after the looks above or sitting in a folder the walk
  // could not open.
  if (stop.kind == platform::fs::RemovalStop::Kind::other_drive)
    return std::unexpected(mounted_inside_text(shown_path(stop.where)));
  return std::unexpected(fmt::format("{} could not be removed: {}", shown_path(stop.where),
                                     platform::os_reason(stop.error)));
}

}  // namespace orvane::core
