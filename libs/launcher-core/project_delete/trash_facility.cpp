/*
 * Decides whether the desktop trash can take a folder, moves it there through GIO, and passes
 * removal for good to remove_tree_for_good. Both check and move_to_trash start from
 * find_trash_for_path, which reasons by device numbers. The check then adds a test for system
 * mounts, while the move looks for drives mounted inside and sorts GIO's failures into NotTaken
 * and Failed. No answer is kept between calls, so each one reflects the file system at that
 * moment.
 */
#include "launcher-core/project_delete/trash_facility.hpp"

#include <gio/gio.h>
#include <gio/gunixmounts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "launcher-core/project_delete/folder_paths.hpp"
#include "launcher-core/project_delete/tree_removal.hpp"
#include "platform/fs/mount_table.hpp"

namespace orvane::core {

namespace fs = std::filesystem;

namespace {

// The three deleters let unique_ptr own GLib pointers; it calls them only for a pointer that is
// not null. Each kind of pointer has its own release function, so they are not interchangeable.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct MountFree {
  void operator()(GUnixMountEntry* m) const { g_unix_mount_free(m); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// The device of the path or of its nearest ancestor that can be examined (links followed).
std::optional<dev_t> device_of(fs::path p) {
  // The path need not exist: if the home trash has not been made yet, the folder that would hold
  // it answers instead. The climb ends at the root, which is its own parent, or at a relative path
  // with no parent left.
  while (true) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return st.st_dev;
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
}

std::optional<fs::path> user_data_dir() {
  // A relative XDG_DATA_HOME counts as unset, as the XDG rules ask, and HOME is tried next.
  if (const char* v = std::getenv("XDG_DATA_HOME"); v != nullptr && v[0] == '/') return fs::path(v);
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0')
    return fs::path(h) / ".local" / "share";
  return std::nullopt;
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Off the home trash's drive, the desktop trash takes nothing from a mount it counts as the
// system's own (a tmpfs, say); the check says so before anything moves.
std::optional<std::string> system_mount_reason(const fs::path& folder) {
  if (auto data = user_data_dir(); data && device_of(*data / "Trash") == device_of(folder))
    return std::nullopt;
  // With no mount entry to judge by there is no objection here; GIO still gives its own answer
  // when the move is tried.
  std::unique_ptr<GUnixMountEntry, MountFree> mount(g_unix_mount_for(folder.c_str(), nullptr));
  if (!mount || !g_unix_mount_is_system_internal(mount.get())) return std::nullopt;
  return fmt::format("It is on a system drive ({}), which the Trash does not take files from.",
                     shown_path(g_unix_mount_get_mount_path(mount.get())));
}

}  // namespace

std::string mounted_inside_text(const std::string& mount_point) {
  return fmt::format(
      "Another drive is mounted inside the project at {}, and its files would go too. Unmount it "
      "first.",
      mount_point);
}

std::optional<std::string> find_trash_for_path(const fs::path& path) {
  const auto device = device_of(path);
  if (!device) return std::nullopt;
  if (auto data = user_data_dir()) {
    if (device_of(*data / "Trash") == device) return std::nullopt;
  }
  fs::path top = path;
  // Climbs to the highest folder on the same device. For /mnt/disk/games/p with a drive mounted at
  // /mnt/disk, the climb stops at /mnt/disk because /mnt is on another device.
  while (top.has_parent_path() && top.parent_path() != top &&
         device_of(top.parent_path()) == device)
    top = top.parent_path();
  if (is_folder(top / fmt::format(".Trash-{}", ::getuid()))) return std::nullopt;
  if (is_folder(top / ".Trash")) return std::nullopt;
  // With neither trash folder present, a writable top is enough, since one can be made there.
  // access judges by the real user id, the same id that getuid puts into the folder's name.
  if (::access(top.c_str(), W_OK) == 0) return std::nullopt;
  return fmt::format("It is on another drive with no Trash of its own ({} cannot be written).",
                     shown_path(top));
}

// The size is left unnamed because the answer does not depend on it.
std::optional<std::string> DesktopTrash::check(const fs::path& folder, std::uint64_t) const {
  if (auto reason = find_trash_for_path(folder)) return reason;
  return system_mount_reason(folder);
}

TrashMove DesktopTrash::move_to_trash(const fs::path& folder) const {
  // Asked afresh before anything is touched, so the move does not rely on an earlier call to
  // check.
  if (auto reason = find_trash_for_path(folder)) return {TrashMove::Kind::NotTaken, *reason};
  // The trash is only a rename away, and a mount would move along into it.
  if (auto inside = platform::fs::mount_point_inside(folder))
    return {TrashMove::Kind::Failed, mounted_inside_text(*inside)};
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(folder.c_str()));
  GError* raw = nullptr;
  // GIO sets the error only on failure, so returning here before the pointer has an owner leaks
  // nothing.
  if (g_file_trash(file.get(), nullptr, &raw)) return {TrashMove::Kind::Moved, {}};
  std::unique_ptr<GError, GErrorFree> error(raw);
  std::string text = error ? error->message : "the trash gave no reason";
  struct stat st {};
  // NotTaken promises that nothing was moved, so it needs both the "not supported" answer and a
  // real folder still at the path. lstat makes a link standing in its place count as Failed.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) &&
      ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return {TrashMove::Kind::NotTaken, std::move(text)};
  return {TrashMove::Kind::Failed, std::move(text)};
}

std::expected<void, std::string> DesktopTrash::delete_for_good(const fs::path& folder) const {
  return remove_tree_for_good(folder);
}

}  // namespace orvane::core
