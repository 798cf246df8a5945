#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv-core/accelerator/linked_project.hpp"
#include "kiv-core/semver/unity_version.hpp"

namespace kiv::accelerator {

using LinkedMap = std::vector<std::pair<std::string, LinkedProject>>;

// The path's display text with "\" turned into "/" and trailing "/" removed.
std::string project_path_key(const std::filesystem::path& path);
bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The first entry naming the same project, or none; take removes it (the others keep their order).
const std::pair<std::string, LinkedProject>* find_linked_entry(const LinkedMap& linked,
                                                               const std::filesystem::path& path);
std::optional<std::pair<std::string, LinkedProject>> take_linked_entry(
    LinkedMap& linked, const std::filesystem::path& path);

// Letters, digits, "-", "." and "_" kept; each run of anything else one "_" (none at the start
// or end); at most 64 characters; "project" when nothing is left.
std::string namespace_slug(std::string_view name);
// The slug (or "orvane" for the shared namespace) with "_major.minor" when the version is known.
std::string namespace_prefix_for(bool per_project, std::string_view folder_name,
                                 const std::optional<UnityVersion>& version);

}  // namespace kiv::accelerator
