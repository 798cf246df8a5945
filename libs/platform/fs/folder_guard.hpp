#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace orvane::platform::fs {

// A folder that an operation deleting or moving a folder must leave whole.
struct GuardedFolder {
  std::filesystem::path path;
  // Whether a folder inside it is refused too; a folder that is it or holds it always is.
  bool inside_refused = false;
};

// Why a folder may not be deleted or moved.
struct FolderRefusal {
  enum class Kind {
    not_absolute,
    root,
    is_guarded,         // `guarded`: the index of the folder it is
    holds_guarded,      // `guarded`: the index of the folder it holds
    inside_guarded,     // `guarded`: the index of the folder it lies in
    mount_point,        // the folder is a drive's top or a folder mounted there
    holds_mount_point,  // `mount_point`: a drive or folder mounted inside it
  };
  Kind kind = Kind::not_absolute;
  std::size_t guarded = 0;
  std::string mount_point;
};

// The one check in front of every removal or move of a folder a user named (a cache folder, a
// game's folder, a project): it refuses a relative path, the root, a folder that is, holds or
// (where asked) lies in one of `guarded`, compared by path and by identity (device and inode of
// the folder and each parent, so that a bind mount or a second path is the same folder), a
// mount point, and a folder that holds one. The guarded folders are checked in their order; the
// first refusal met is the answer. Reads the disk and the mount table afresh.
std::optional<FolderRefusal> guard_folder(const std::filesystem::path& dir,
                                          std::span<const GuardedFolder> guarded);

}  // namespace orvane::platform::fs
