/*
 * Carries out a project deletion and reports where the project ended up. delete_project checks the
 * request, measures the tree, tries the trash, and goes on to permanent removal only when the
 * trash did not take the project and the caller allowed it. The measurement taken before anything
 * moves is the baseline: comparing it with a later one separates "nothing happened" from "partly
 * done". What is left on disk decides the outcome, with the reported result only refining it.
 * preview_deletion runs the same check and measurement without changing anything.
 */
#include "launcher-core/project_delete/project_deletion.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "launcher-core/project_delete/folder_paths.hpp"
#include "launcher-core/project_delete/project_probe.hpp"
#include "launcher-core/project_delete/trash_facility.hpp"

namespace orvane::core {

namespace fs = std::filesystem;

namespace {

using Kind = ProjectDeleteFailure::Kind;

std::unexpected<ProjectDeleteFailure> fail(Kind kind, std::string place, std::string path,
                                           std::string text) {
  return std::unexpected(
      ProjectDeleteFailure{kind, std::move(place), std::move(path), std::move(text), {}});
}

// A refusal carries its own text, so the other fields stay empty and message() hands over to the
// ProjectDeleteError.
std::unexpected<ProjectDeleteFailure> refused(ProjectDeleteError error) {
  return std::unexpected(ProjectDeleteFailure{Kind::Refused, {}, {}, {}, std::move(error)});
}

// lstat also counts a dangling link left at the path as still there, where stat would report it
// missing.
bool still_there(const fs::path& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0;
}

}  // namespace

std::string ProjectDeleteFailure::message() const {
  switch (kind) {
    case Kind::Refused:
      return refusal ? refusal->message() : std::string();
    case Kind::TrashUnavailable:
      return fmt::format(
          "Nothing was deleted: the {} cannot take this project, so deleting it would be "
          "permanent. {}",
          place, text);
    case Kind::MoveFailed:
      return fmt::format("Nothing was deleted: the move to the {} failed. {}", place, text);
    case Kind::MovedWithError:
      return fmt::format(
          "The move to the {} reported an error, but {} is gone. Look for the project in the {}. "
          "{}",
          place, path, place, text);
    case Kind::PartlyMoved:
      return fmt::format(
          "The project was only partly deleted. Some of it is in the {} and the rest is still in "
          "{}. Restore it from the {} to put it back together. {}",
          place, path, place, text);
    case Kind::NothingDeleted:
      return fmt::format("Nothing was deleted. {}", text);
    case Kind::PartlyRemoved:
      return fmt::format(
          "The project was only partly deleted. What was removed is gone for good; the rest is "
          "still in {}. {}",
          path, text);
  }
  return {};
}

std::expected<DeletionPreview, ProjectDeleteError> preview_deletion(const std::string& path,
                                                                    const DeleteContext& context,
                                                                    const ProjectProbe& probe,
                                                                    const TrashFacility& trash) {
  auto project = check_project_deletable(path, context, probe);
  if (!project) return std::unexpected(project.error());
  const TreeStats stats = measure_tree(project->path);
  // A trash problem is part of a successful preview, not an error, so the caller can still show
  // the project and its size beside the reason.
  auto problem = trash.check(project->path, stats.bytes);
  return DeletionPreview{std::move(*project), std::move(problem), stats};
}

// Crosses two facts, whether the folder is gone and whether an error was reported. Gone without an
// error is success; gone with one is MovedWithError; still there without one is PartlyMoved. Still
// there with an error depends on the measurement, so `before` must have been taken before the
// move.
std::expected<DeletedProject, ProjectDeleteFailure> verify_trash_move(
    const DeletableProject& project, const TreeStats& before,
    const std::optional<std::string>& result, const TrashFacility& trash) {
  const std::string shown = shown_path(project.path);
  if (!still_there(project.path)) {
    if (!result) return DeletedProject{project.path, project.name, false};
    return fail(Kind::MovedWithError, trash.name(), shown, *result);
  }
  if (!result)
    return fail(Kind::PartlyMoved, trash.name(), shown,
                "The folder is still there after the move.");
  // An unchanged measurement means the failed move took nothing, so the user can be told that
  // nothing was deleted.
  if (measure_tree(project.path) == before)
    return fail(Kind::MoveFailed, trash.name(), {}, *result);
  return fail(Kind::PartlyMoved, trash.name(), shown, *result);
}

std::expected<DeletedProject, ProjectDeleteFailure> delete_project(
    const std::string& path, const std::string& confirmation, bool permanent,
    const DeleteContext& context, const ProjectProbe& probe, const TrashFacility& trash) {
  auto project = check_project_deletable(path, context, probe);
  if (!project) return refused(project.error());
  // The text is compared exactly, letter case included, with the resolved folder's name: "game"
  // does not confirm "Game".
  if (confirmation != project->name)
    return refused({ProjectDeleteError::Kind::ConfirmMismatch, project->name});
  const TreeStats before = measure_tree(project->path);
  // With `permanent` set a trash problem does not stop here, and the move to the trash is still
  // tried first.
  if (auto reason = trash.check(project->path, before.bytes); reason && !permanent)
    return fail(Kind::TrashUnavailable, trash.name(), {}, *reason);

  const TrashMove move = trash.move_to_trash(project->path);
  // Moved and Failed both return, so only NotTaken with `permanent` set goes on to the removal
  // below.
  switch (move.kind) {
    case TrashMove::Kind::Moved:
      return verify_trash_move(*project, before, std::nullopt, trash);
    case TrashMove::Kind::Failed:
      return verify_trash_move(*project, before, move.text, trash);
    case TrashMove::Kind::NotTaken:
      if (!permanent) return fail(Kind::TrashUnavailable, trash.name(), {}, move.text);
      break;
  }

  // For good: only what was measured and checked before goes.
  const std::string shown = shown_path(project->path);
  // A trash that did not take the project should have left it as it was. If the measurement
  // differs, part of it may already be in the trash, and removing the rest for good would leave
  // the user with neither a whole project nor a whole copy.
  if (measure_tree(project->path) != before)
    return fail(Kind::PartlyMoved, trash.name(), shown, move.text);
  // The measuring and the move attempt took time, in which an editor may have opened the project
  // or the path may have come to lead elsewhere, so the checks run again just before the step that
  // cannot be undone.
  auto again = check_project_deletable(path, context, probe);
  if (!again) return refused(again.error());
  // The removal acts on the path resolved first, so the second check must have judged that same
  // folder under the name the user typed.
  if (again->path != project->path || again->name != confirmation)
    return refused({ProjectDeleteError::Kind::ConfirmMismatch, again->name});
  const auto removed = trash.delete_for_good(project->path);
  // A folder that is gone counts as deleted even when the removal reported an error.
  if (!still_there(project->path)) return DeletedProject{project->path, project->name, true};
  if (removed)
    return fail(Kind::PartlyRemoved, {}, shown, "The folder is still there after the delete.");
  // Reached only when the removal failed, so error() holds a text. For example, a tree that
  // measures the same as before gives NothingDeleted, and one with a file fewer gives
  // PartlyRemoved.
  if (measure_tree(project->path) == before)
    return fail(Kind::NothingDeleted, {}, {}, removed.error());
  return fail(Kind::PartlyRemoved, {}, shown, removed.error());
}

}  // namespace orvane::core
