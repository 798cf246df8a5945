#pragma once

#include <filesystem>
#include <vector>

namespace kiv {

// Every path below `folder`, depth first, in listing order (not sorted), without the folder
// itself. Links are listed but never followed; folders that cannot be listed add nothing.
std::vector<std::filesystem::path> list_dir_entries(const std::filesystem::path& folder);

// The folder's own entries, sorted by path; an unlistable folder gives an empty list.
std::vector<std::filesystem::path> list_dir_paths_sorted(const std::filesystem::path& folder);

}  // namespace kiv
