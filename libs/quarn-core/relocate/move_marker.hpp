#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "quarn-core/error/content_error.hpp"

namespace quarn {

// The file, inside the folder a copy is staged in, that marks the folder as the launcher's own.
inline constexpr std::string_view kMoveMarkerName = ".ovmove";

// Marks the folder open at `staging_fd`, just made at `staging`, as the staging of a copy of
// `source`: the marker names the source, the folder itself and its parent by identity, so that
// neither a folder of that name made by anyone else nor a copy of the folder restored elsewhere
// bears it. The marker, the folder and its parent are flushed before the call returns.
std::expected<void, ContentError> write_move_marker(int staging_fd,
                                                    const std::filesystem::path& staging,
                                                    const std::filesystem::path& source);

// What stands where a copy of `source` to `destination` is staged.
enum class StagedCopy {
  absent,
  launchers,  // the launcher's staging of this copy: safe to remove
  foreign,    // anything else: a link, a file, another's folder, a folder on another drive
};

// The launcher's staging is a folder (not a link) on its parent's drive, apart from `source`,
// that holds the marker of this copy, or holds nothing but a marker whose writing stopped, or
// (staged by a launcher that did not mark its copies) holds exactly the files of `source`.
StagedCopy judge_staged_copy(const std::filesystem::path& source,
                             const std::filesystem::path& destination);

}  // namespace quarn
