#include "launcher-core/project_delete/tree_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "launcher-core/project_delete/dir_handle.hpp"
#include "launcher-core/project_delete/folder_paths.hpp"
#include "launcher-core/project_delete/mount_table.hpp"
#include "launcher-core/project_delete/trash_facility.hpp"
#include "platform/error/os_reason.hpp"

namespace orvane::core {

namespace fs = std::filesystem;

namespace {

// Where a folder lives: its device, and its mount when the kernel says.
struct Place {
  dev_t device = 0;
  std::optional<std::uint64_t> mount_id;
  bool mount_root = false;
};

std::optional<Place> place_of(int dir_fd, const char* name, int flags) {
  struct statx sx {};
  if (::statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &sx) !=
      0)
    return std::nullopt;
  Place p;
  p.device = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
  if ((sx.stx_mask & STATX_MNT_ID) != 0) p.mount_id = sx.stx_mnt_id;
  p.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                 (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return p;
}

bool same_mount(const Place& root, const Place& p) {
  if (p.device != root.device || p.mount_root) return false;
  return !root.mount_id || !p.mount_id || *root.mount_id == *p.mount_id;
}

std::string join(const std::string& base, const char* name) {
  return base.ends_with('/') ? base + name : base + "/" + name;
}

bool is_dir_entry(int dir_fd, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool is_dot(std::string_view name) {
  return name == "." || name == "..";
}

// The first folder below `folder` on another device, by a walk that lists folders only.
std::optional<std::string> other_drive_inside(const std::string& folder, dev_t device) {
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    DirHandle dir = open_folder(AT_FDCWD, current.c_str());
    if (!dir) {
      continue;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
      if (is_dot(entry->d_name) || !is_dir_entry(::dirfd(dir.get()), entry)) continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(st.st_mode))
        continue;
      std::string child = join(current, entry->d_name);
      if (st.st_dev != device) return child;
      pending.push_back(std::move(child));
    }
  }
  return std::nullopt;
}

struct Frame {
  DirHandle dir;
  std::string path;
  std::string name;  // in the folder above
};

}  // namespace

std::expected<void, std::string> remove_tree_for_good(const fs::path& folder) {
  const std::string top = folder.string();
  const auto root = place_of(AT_FDCWD, top.c_str(), 0);
  if (auto inside = mount_point_inside(folder))
    return std::unexpected(mounted_inside_text(*inside));
  if (root) {
    if (auto other = other_drive_inside(top, root->device))
      return std::unexpected(mounted_inside_text(shown_path(*other)));
  }

  std::optional<std::string> first_error;
  const auto note = [&](const std::string& path, int err) {
    if (!first_error)
      first_error =
          fmt::format("{} could not be removed: {}", shown_path(path), platform::os_reason(err));
  };

  std::vector<Frame> stack;
  {
    DirHandle dir = open_folder(AT_FDCWD, top.c_str());
    if (!dir) {
      const int err = errno;
      // An empty folder that cannot be listed can still go.
      if (::rmdir(top.c_str()) == 0) return {};
      note(top, err);
      return std::unexpected(*first_error);
    }
    stack.push_back({std::move(dir), top, {}});
  }
  while (!stack.empty()) {
    DIR* current = stack.back().dir.get();
    const int current_fd = ::dirfd(current);
    errno = 0;
    const dirent* entry = ::readdir(current);
    if (entry == nullptr) {
      if (errno != 0) note(stack.back().path, errno);
      Frame done = std::move(stack.back());
      stack.pop_back();
      done.dir.reset();
      if (stack.empty()) {
        if (::rmdir(top.c_str()) != 0) note(top, errno);
      } else if (::unlinkat(::dirfd(stack.back().dir.get()), done.name.c_str(), AT_REMOVEDIR) !=
                 0) {
        note(done.path, errno);
      }
      continue;
    }
    if (is_dot(entry->d_name)) continue;
    std::string path = join(stack.back().path, entry->d_name);
    if (!is_dir_entry(current_fd, entry)) {
      if (::unlinkat(current_fd, entry->d_name, 0) != 0) note(path, errno);
      continue;
    }
    const int fd =
        ::openat(current_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (::unlinkat(current_fd, entry->d_name, AT_REMOVEDIR) != 0) note(path, err);
      continue;
    }
    const auto here = place_of(fd, "", AT_EMPTY_PATH);
    if (root && (!here || !same_mount(*root, *here))) {
      ::close(fd);
      return std::unexpected(mounted_inside_text(shown_path(path)));
    }
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
      note(path, errno);
      ::close(fd);
      continue;
    }
    stack.push_back({std::move(dir), std::move(path), entry->d_name});
  }
  if (first_error) return std::unexpected(*first_error);
  return {};
}

}  // namespace orvane::core
