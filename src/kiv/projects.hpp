#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.hpp"

namespace kiv {
struct UnityProject;
}
namespace orvane {
struct AppState;
}
namespace orvane::commands {
class Call;
}

namespace orvane::kiv {

// The comparison form of a listed path: "\" read as "/", trailing "/" removed.
std::string normalize_path_text(const std::filesystem::path& path);
bool same_project_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Puts the project first in the projects list of config.json (one entry per project, spelt as
// given now). Only absolute paths are listed.
std::expected<void, std::string> remember_project(const std::filesystem::path& path);
// Drops every entry naming the project; not listed is no error.
std::expected<void, std::string> forget_project(const std::filesystem::path& path);

struct ProjectSummary {
  std::string path;
  std::string name;
  bool exists = false;
  std::optional<std::string> unity_version;
  bool managed = false;
  bool needs_migration = false;
  std::size_t package_count = 0;
  std::optional<std::string> error;
};
platform::json::Value to_json(const ProjectSummary& summary);
ProjectSummary summarize_project(const std::filesystem::path& path);
std::vector<ProjectSummary> list_project_summaries(const std::vector<std::string>& paths);

// The editor a project needs, whether it is installed, and where Unity Hub can install it.
struct ProjectEditor {
  std::optional<std::string> version;
  std::optional<std::string> revision;
  std::optional<std::string> installed;
  std::optional<std::string> hub_install_url;
};
platform::json::Value to_json(const ProjectEditor& editor);
ProjectEditor find_project_editor(const ::kiv::UnityProject& project);

// The problems of a project under the package manager (its check's notes are not shown); a
// check that cannot read the project is one problem, its text.
platform::json::Value project_problems(const ::kiv::UnityProject& project);

std::expected<platform::json::Value, std::string> project_detail(
    const std::shared_ptr<AppState>& state, const std::string& path);
std::expected<ProjectEditor, std::string> open_in_unity(const std::string& path);

void kiv_projects_command(commands::Call& call);
void kiv_project_add_command(commands::Call& call);
void kiv_project_forget_command(commands::Call& call);
void kiv_project_command(commands::Call& call);
void kiv_open_in_unity_command(commands::Call& call);

}  // namespace orvane::kiv
