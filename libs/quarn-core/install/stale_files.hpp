#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quarn-core/install/foreign_folders.hpp"
#include "quarn-core/manifest/manifest_path.hpp"

namespace quarn {

// Whether one regular file met in the install directory is a stranger to the installed build:
// its relative path (lossy UTF-8), unless it is an engine file or, normalised and lower-cased,
// one of `expected_lower`. Reported in its on-disk form.
std::optional<std::string> stale_file_candidate(
    const std::filesystem::path& install_dir, const std::unordered_set<std::string>& expected_lower,
    const std::filesystem::path& file);

// The files under the install directory that an earlier run installed (`recorded_paths`, its
// state's list) and no manifest names any more, in walk order, with their on-disk spelling;
// letter case is ignored in the comparisons. A file the engine never installed is never stale.
// Empty when the directory is missing or not usable; unreadable entries and the `foreign`
// folders are passed over.
std::vector<std::string> find_stale_files(const std::filesystem::path& install_dir,
                                          const std::vector<std::string>& expected_paths,
                                          const std::vector<std::string>& recorded_paths,
                                          const ForeignFolders& foreign = {});

}  // namespace quarn
