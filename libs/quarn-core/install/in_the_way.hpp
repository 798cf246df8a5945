#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/install/foreign_folders.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/update/loaded_depot.hpp"

namespace quarn {

// Whether a path in an install folder is a part file or an aside copy a stopped run left.
bool is_engine_leftover(std::string_view relative);

// What stands where the new version needs the other kind of entry. Stale files where it puts a
// folder are returned, with the part files and aside copies of stopped runs inside a folder where
// it puts a file: nothing can be staged there, so they go before anything is staged.
// Anything else there is not the engine's to remove (a save or a mod where a folder goes, a
// folder holding such a file where a file goes), and the run is refused before any change with
// Io naming it: EEXIST for a file, ENOTEMPTY for a folder. `stale` is the run's stale list.
std::expected<std::vector<std::string>, ContentError> stale_files_in_the_way(
    const Installation& installation, const std::vector<LoadedDepot>& depots,
    const std::vector<std::string>& stale, const ForeignFolders& foreign);

}  // namespace quarn
