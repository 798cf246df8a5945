#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/work_under_way.hpp"
#include "quarn-core/error/content_error.hpp"

namespace quarn {

using MadeFolder = orvane::platform::fs::WorkUnderWay::MadeFolder;

// The folders above `destination` that are not there, innermost first: those a copy to it makes.
std::vector<std::filesystem::path> missing_parents(const std::filesystem::path& destination);

// Where the folders missing above a destination are made before they are put in place: a hidden
// name of its own beside the outermost of them.
std::filesystem::path parents_staging(const std::filesystem::path& outermost);

// Makes the folders `missing` (innermost first, each inside the next, the last in a folder that
// is there): they are made under parents_staging, `record` is handed each one's identity (with
// the path it takes) and the outermost is renamed into place only once `record` has kept them,
// and its folder flushed. A move stopped before `record` kept them leaves the staging holding
// nothing but folders (clear_unrecorded_parents), after it what it recorded. On any failure what
// was made goes again; a failure of `record` is Io with its text.
std::expected<std::vector<MadeFolder>, ContentError> make_missing_parents(
    const std::vector<std::filesystem::path>& missing,
    const std::function<std::expected<void, std::string>(const std::vector<MadeFolder>&)>& record);

// Takes back the folders a move made (innermost first, as make_missing_parents gives them), each
// that is still that folder by identity, where it was put or still where it was made, and holds
// nothing. A folder that now holds anything stays, and so do those around it. Answers how many
// went; Io when a removal failed otherwise (the disk refused it): what is left is still to go.
std::expected<std::size_t, ContentError> take_back_made_folders(
    const std::vector<MadeFolder>& made);

// Removes the staging of the folders missing above `destination` that a move stopped before it
// recorded them: a folder of its own on its parent's drive that holds nothing but empty folders.
void clear_unrecorded_parents(const std::filesystem::path& destination);

}  // namespace quarn
