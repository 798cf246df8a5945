#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "kiv-core/error/kiv_error.hpp"

namespace kiv {

// A Unity project's root folder, exactly as the caller gave it.
struct UnityProject {
  std::filesystem::path root;
};

inline constexpr std::string_view kProjectVersionFile = "ProjectSettings/ProjectVersion.txt";
inline constexpr std::string_view kUpmManifestFile = "Packages/manifest.json";
inline constexpr std::string_view kProjectManifestFile = "Packages/kiv-manifest.json";
inline constexpr std::string_view kVpmManifestFile = "Packages/vpm-manifest.json";

// A folder is a project when ProjectSettings/ProjectVersion.txt is a file, or else when both
// Assets and Packages are folders (links followed).
std::expected<UnityProject, KivError> open_unity_project(const std::filesystem::path& folder);

std::filesystem::path packages_dir(const UnityProject& project);
// The folder of an embedded package. The name must have passed is_safe_package_name; an
// unchecked name is a programming error and aborts.
std::filesystem::path package_dir(const UnityProject& project, std::string_view name);

}  // namespace kiv
