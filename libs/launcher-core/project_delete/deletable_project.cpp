/*
 * Decides whether a folder may be deleted as a project, from the context's lists, the file system
 * and a probe of running editors. check_project_deletable goes from what the path is, through what
 * the folder holds or overlaps, to what it contains and who has it open. The link check looks at
 * the path as given; the later checks use the resolved path, which is also what a success hands
 * back. The answer is a snapshot: a caller that lets time pass has to ask again.
 */
#include "launcher-core/project_delete/deletable_project.hpp"

#include <sys/stat.h>

#include "launcher-core/project_delete/folder_paths.hpp"
#include "launcher-core/project_delete/project_probe.hpp"
#include "platform/fs/folder_identity.hpp"
#include "platform/fs/mount_table.hpp"

namespace orvane::core {

namespace fs = std::filesystem;

namespace {

using Kind = ProjectDeleteError::Kind;

std::unexpected<ProjectDeleteError> refuse(Kind kind, std::string value = {},
                                           std::uint32_t pid = 0) {
  return std::unexpected(ProjectDeleteError{kind, std::move(value), pid});
}

bool is_plain_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::expected<DeletableProject, ProjectDeleteError> check_project_deletable(
    const std::string& path, const DeleteContext& context, const ProjectProbe& probe) {
  bool listed = false;
  for (const auto& entry : context.projects) {
    // Both sides are resolved before comparing, so an entry spelled differently, with a trailing
    // "/" for instance, still counts as listed.
    if (same_folder(entry, path)) {
      listed = true;
      break;
    }
  }
  if (!listed) return refuse(Kind::NotListed);

  // The given path as it is: a trailing "/" would have lstat follow a final link.
  std::string as_given = path;
  while (as_given.size() > 1 && as_given.back() == '/') as_given.pop_back();
  // lstat looks at the last component itself, so a link is refused here rather than resolved to
  // its target below. A link higher up in the path is not refused; resolving takes care of it.
  struct stat st {};
  if (::lstat(as_given.c_str(), &st) != 0) return refuse(Kind::Missing);
  if (S_ISLNK(st.st_mode)) return refuse(Kind::Link);
  if (!S_ISDIR(st.st_mode)) return refuse(Kind::NotAFolder);

  const fs::path resolved = canonicalize_lenient(path);
  const fs::path last = resolved.filename();
  // A mounted drive's top is a drive's top too, wherever it is mounted.
  if (!resolved.has_parent_path() || last.empty() || resolved == resolved.root_path() ||
      platform::fs::is_mount_point(resolved))
    return refuse(Kind::DriveTop);
  const std::string name = shown_path(last);

  // Folders are compared by their resolved text and by identity: a bind mount of a folder, or
  // a folder reached through one, is that folder.
  const platform::fs::FolderPlace place = platform::fs::folder_place(resolved);
  const auto relation = [&](const std::string& other) {
    return platform::fs::folder_relation(place, platform::fs::folder_place(other));
  };
  using platform::fs::FolderRelation;
  // Only one direction refuses: with "/home/u" kept, "/home" is refused because it holds it, while
  // "/home/u/Game" passes.
  for (const auto& kept : context.kept_dirs) {
    const auto r = relation(kept);
    if (folder_within(kept, resolved) || r == FolderRelation::same || r == FolderRelation::holds)
      return refuse(Kind::HoldsKeptFolder, kept);
  }
  for (const auto& other : context.projects) {
    // The project's own entry has to be skipped: folder_within is also true for equal folders, so
    // without this every listed project would be refused as holding itself.
    if (same_folder(other, resolved)) continue;
    if (folder_within(other, resolved) || relation(other) == FolderRelation::holds)
      return refuse(Kind::HoldsListedProject, other);
  }
  for (const auto& used : context.launcher_dirs) {
    // Unlike the kept folders, either direction refuses here, a project inside a launcher folder
    // as well as one around it.
    if (folder_within(resolved, used) || folder_within(used, resolved) || relation(used))
      return refuse(Kind::OverlapsLauncherFolder, used);
  }
  if (!is_plain_file(resolved / "ProjectSettings" / "ProjectVersion.txt"))
    return refuse(Kind::NotUnityProject, "ProjectSettings/ProjectVersion.txt");
  if (!is_folder(resolved / "Assets")) return refuse(Kind::NotUnityProject, "Assets folder");
  if (probe.lockfile_in_use(resolved / "Temp" / "UnityLockfile"))
    return refuse(Kind::LockfileInUse);
  // An editor open on a folder inside the project, or on one around it, blocks the deletion as
  // much as one open on the project itself.
  for (const auto& editor : probe.running_editors()) {
    if (folder_within(editor.project_path, resolved) ||
        folder_within(resolved, editor.project_path))
      return refuse(Kind::OpenInProcess, editor.name, editor.pid);
  }
  return DeletableProject{resolved, name};
}

}  // namespace orvane::core
