#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher-core/project_delete/project_delete_error.hpp"

namespace orvane::core {

class ProjectProbe;

// The folders a deletion is judged against, each list in the order given.
struct DeleteContext {
  // Folders the launcher uses: a project inside one, or holding one, is refused.
  std::vector<std::string> launcher_dirs;
  // The home folder, the user's folders and the projects folder: a project that is or holds
  // one is refused; one inside them is fine.
  std::vector<std::string> kept_dirs;
  // The projects list, as stored.
  std::vector<std::string> projects;
};

// A project that passed the checks: its resolved folder and the folder's name.
struct DeletableProject {
  std::filesystem::path path;
  std::string name;
};

// Every refusal that stands between a request and the disk, in a fixed order; the first met is
// the answer. Touches the disk and the process table.
std::expected<DeletableProject, ProjectDeleteError> check_project_deletable(
    const std::string& path, const DeleteContext& context, const ProjectProbe& probe);

}  // namespace orvane::core
