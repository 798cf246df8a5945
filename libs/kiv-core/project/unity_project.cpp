/*
 * Decides whether a folder counts as a Unity project and builds the paths of its Packages folder
 * and of the packages inside it.
 */
#include "kiv-core/project/unity_project.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/manifest/package_name.hpp"

namespace kiv {

namespace {

// The error_code overload keeps a failed lookup from throwing; a path that is missing or cannot be
// examined gives false.
bool is_dir(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

std::expected<UnityProject, KivError> open_unity_project(const std::filesystem::path& folder) {
  if (is_file_at(folder / kProjectVersionFile) ||
      (is_dir(folder / "Assets") && is_dir(folder / "Packages"))) {
    return UnityProject{folder};
  }
  return std::unexpected(KivError::Missing{
      fmt::format("{} is not a Unity project (no {})", folder.string(), kProjectVersionFile)});
}

std::filesystem::path packages_dir(const UnityProject& project) {
  return project.root / "Packages";
}

// Besides "..", an absolute name would be a problem, because operator/ then discards the left-hand
// path. Code handling outside names must check them first, as read_embedded_package does.
std::filesystem::path package_dir(const UnityProject& project, std::string_view name) {
  if (!is_safe_package_name(name)) {
    // A caller skipped the name check: a path built from it could leave Packages/.
    std::fputs(fmt::format("unchecked package name `{}`\n", name).c_str(), stderr);
    std::abort();
  }
  return packages_dir(project) / name;
}

}  // namespace kiv
