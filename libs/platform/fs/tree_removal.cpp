/*
 * Removes a tree depth first, with a stack of open listings in place of recursion. The path is
 * first settled as missing, a single file or a folder; the folder's device and mount then become
 * the reference that each subfolder must match before its listing goes on the stack. Entries are
 * opened and unlinked by name relative to their parent's open descriptor, so renaming a parent
 * meanwhile does not redirect the walk. A folder goes once its listing is used up, and the running
 * tally is handed out on success and on a stop alike.
 */
#include "platform/fs/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/error/os_reason.hpp"
#include "platform/fs/dir_handle.hpp"
#include "platform/fs/mount_table.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::platform::fs {

namespace stdfs = std::filesystem;

namespace {

// Where a folder lives: its device, and its mount when the kernel says.
struct Place {
  dev_t device = 0;
  std::optional<std::uint64_t> mount_id;
  bool mount_root = false;
};

// With an empty name and AT_EMPTY_PATH it asks about the descriptor itself. The masks say what the
// kernel really filled in: without STATX_MNT_ID the mount stays unknown, and without the attribute
// bit mount_root stays false.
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

// Equal devices are not enough, since a bind mount can show the same device under another mount
// id. When either id is unknown, the device and mount_root decide alone.
bool same_mount(const Place& root, const Place& p) {
  if (p.device != root.device || p.mount_root) return false;
  return !root.mount_id || !p.mount_id || *root.mount_id == *p.mount_id;
}

bool is_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// One folder being walked. The name is what unlinkat needs in the parent's frame; it is empty for
// the top folder, which is removed by its path.
struct Frame {
  DirHandle dir;
  stdfs::path path;
  std::string name;  // in the folder above
};

}  // namespace

std::string removed_before_stop(const RemovalTally& tally) {
  if (tally.files == 0 && tally.folders == 0) return "Nothing was removed.";
  return fmt::format("{} and {} were removed before it stopped.",
                     plural(tally.files, "file", "files"),
                     plural(tally.folders, "folder", "folders"));
}

std::string RemovalStop::message() const {
  const std::string shown = text::to_utf8_lossy(where.native());
  if (kind == Kind::other_drive) {
    return fmt::format("{} is another drive or a folder mounted there, which is never removed. {}",
                       shown, removed_before_stop(removed));
  }
  return fmt::format("{} could not be removed: {}. {}", shown, os_reason(error),
                     removed_before_stop(removed));
}

std::expected<RemovalTally, RemovalStop> remove_tree_on_its_drive(const stdfs::path& path,
                                                                  bool keep_going) {
  RemovalTally tally;
  // Kept with an empty tally, which `stop` fills in at the end, so that what is removed after the
  // first failure is counted too.
  std::optional<RemovalStop> first;
  // Notes a failure; true when the removal is to stop there.
  const auto failed = [&](const stdfs::path& where, int err) {
    if (!first) first = RemovalStop{RemovalStop::Kind::failed, where, err, {}};
    return !keep_going;
  };
  const auto stop = [&](RemovalStop s) -> std::unexpected<RemovalStop> {
    s.removed = tally;
    return std::unexpected(std::move(s));
  };

  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return tally;
    return stop({RemovalStop::Kind::failed, path, errno, {}});
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return stop({RemovalStop::Kind::failed, path, errno, {}});
    ++tally.files;
    return tally;
  }
  UniqueFd top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) {
    // lstat saw a folder, but something else took its place before the open; it is unlinked like a
    // file.
    if (errno == ENOTDIR || errno == ELOOP) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return stop({RemovalStop::Kind::failed, path, errno, {}});
      ++tally.files;
      return tally;
    }
    // rmdir changes errno, and the answer is to give the reason open had.
    const int err = errno;
    // An empty folder that cannot be listed can still go.
    if (::rmdir(path.c_str()) == 0) {
      ++tally.folders;
      return tally;
    }
    return stop({RemovalStop::Kind::failed, path, err, {}});
  }
  const auto root = place_of(top.get(), "", AT_EMPTY_PATH);
  if (!root) return stop({RemovalStop::Kind::failed, path, errno, {}});
  std::error_code ec;
  // The mount table lists resolved paths, so a path running through a link would not match it.
  const stdfs::path resolved = stdfs::canonical(path, ec);
  if (root->mount_root || is_mount_point(ec ? path : resolved))
    return stop({RemovalStop::Kind::other_drive, path, 0, {}});

  std::vector<Frame> stack;
  {
    DirHandle dir = listing_of(top.release());
    if (!dir) return stop({RemovalStop::Kind::failed, path, errno, {}});
    stack.push_back({std::move(dir), path, {}});
  }
  while (!stack.empty()) {
    DIR* current = stack.back().dir.get();
    const int current_fd = ::dirfd(current);
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(current);
    if (entry == nullptr) {
      if (errno != 0 && failed(stack.back().path, errno)) return stop(*first);
      // Popped before the removal, so that stack.back() is now the parent, whose descriptor
      // unlinkat works from.
      Frame done = std::move(stack.back());
      stack.pop_back();
      done.dir.reset();
      const int removed = stack.empty() ? ::rmdir(path.c_str())
                                        : ::unlinkat(::dirfd(stack.back().dir.get()),
                                                     done.name.c_str(), AT_REMOVEDIR);
      if (removed == 0) {
        ++tally.folders;
      } else if (errno != ENOENT && failed(done.path, errno)) {
        return stop(*first);
      }
      continue;
    }
    if (is_dot(entry->d_name)) continue;
    stdfs::path entry_path = stack.back().path / entry->d_name;
    // Opening doubles as the type test: whatever opens is the very folder that is checked and
    // walked next.
    const int fd =
        ::openat(current_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Kept because the unlinkat calls below change errno; a folder that neither opens nor goes
      // as empty is reported with this reason.
      const int err = errno;
      if (err == ENOENT) continue;
      if (err == ENOTDIR || err == ELOOP) {
        // A file, a link (removed itself), or a folder replaced by one since the listing.
        if (::unlinkat(current_fd, entry->d_name, 0) == 0) {
          ++tally.files;
        } else if (errno != ENOENT && failed(entry_path, errno)) {
          return stop(*first);
        }
        continue;
      }
      // A folder that cannot be opened: removable only when it is empty.
      if (::unlinkat(current_fd, entry->d_name, AT_REMOVEDIR) == 0) {
        ++tally.folders;
      } else if (failed(entry_path, err)) {
        return stop(*first);
      }
      continue;
    }
    // Checked before anything in the folder is read. A place that cannot be told counts as another
    // drive and ends the removal, even with keep_going.
    const auto here = place_of(fd, "", AT_EMPTY_PATH);
    if (!here || !same_mount(*root, *here)) {
      ::close(fd);
      return stop({RemovalStop::Kind::other_drive, entry_path, 0, {}});
    }
    DirHandle dir = listing_of(fd);
    if (!dir) {
      if (failed(entry_path, errno)) return stop(*first);
      continue;
    }
    // The child is walked to its end before the parent's listing is read on. The name is copied
    // here because the next readdir on the parent may overwrite the entry.
    stack.push_back({std::move(dir), std::move(entry_path), entry->d_name});
  }
  // A failure noted earlier gets here only with keep_going.
  if (first) return stop(*first);
  return tally;
}

}  // namespace orvane::platform::fs
