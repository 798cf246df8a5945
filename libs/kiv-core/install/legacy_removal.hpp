#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/project/unity_project.hpp"

namespace kiv {

// Removes a file or folder that a package version declares obsolete, with its ".meta". Only
// paths under Assets/ or Packages/ are touched, never through a link, never the package
// manager's own files, the Unity manifests or a package being installed (`protected_names`). A
// missing path with a GUID is looked for under Assets by its ".meta". Gives the removed path, or
// none when there was nothing to remove.
std::expected<std::optional<std::filesystem::path>, KivError> remove_legacy_path(
    const UnityProject& project, std::string_view path, const std::optional<std::string>& guid,
    const std::set<std::string, std::less<>>& protected_names);

// The first asset below `folder` whose ".meta" holds the line "guid: {guid}", in walk order.
std::optional<std::filesystem::path> find_by_meta_guid(const std::filesystem::path& folder,
                                                       std::string_view guid);

}  // namespace kiv
