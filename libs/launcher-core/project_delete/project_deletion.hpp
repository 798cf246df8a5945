#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "launcher-core/project_delete/deletable_project.hpp"
#include "launcher-core/project_delete/project_delete_error.hpp"
#include "launcher-core/project_delete/tree_stats.hpp"

namespace orvane::core {

class ProjectProbe;
class TrashFacility;

// A deletion that happened.
struct DeletedProject {
  std::filesystem::path path;  // the resolved folder
  std::string name;
  bool permanent = false;
};

// Why a deletion did not happen, or happened only in part; the message says where the project
// is now.
struct ProjectDeleteFailure {
  enum class Kind {
    Refused,           // refusal
    TrashUnavailable,  // place, text: the reason
    MoveFailed,        // place, text: the error
    MovedWithError,    // place, path, text
    PartlyMoved,       // place, path, text
    NothingDeleted,    // text
    PartlyRemoved,     // path, text
  };
  Kind kind;
  std::string place;
  std::string path;
  std::string text;
  std::optional<ProjectDeleteError> refusal;

  std::string message() const;
};

struct DeletionPreview {
  DeletableProject project;
  std::optional<std::string> trash_problem;
  TreeStats stats;
};

std::expected<DeletionPreview, ProjectDeleteError> preview_deletion(const std::string& path,
                                                                    const DeleteContext& context,
                                                                    const ProjectProbe& probe,
                                                                    const TrashFacility& trash);

// To the trash, or for good when `permanent` and the trash does not take the project; every
// move or removal is judged by a look at what is left.
std::expected<DeletedProject, ProjectDeleteFailure> delete_project(
    const std::string& path, const std::string& confirmation, bool permanent,
    const DeleteContext& context, const ProjectProbe& probe, const TrashFacility& trash);

// What a move to the trash left behind. `result` is the move's error, none when it reported
// success.
std::expected<DeletedProject, ProjectDeleteFailure> verify_trash_move(
    const DeletableProject& project, const TreeStats& before,
    const std::optional<std::string>& result, const TrashFacility& trash);

}  // namespace orvane::core
