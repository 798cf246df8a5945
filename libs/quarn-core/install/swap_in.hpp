#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/install/foreign_folders.hpp"
#include "quarn-core/install/installation.hpp"
#include "quarn-core/install/staging.hpp"

namespace quarn {

// What a run changes of the folder it found, all at the end, once every file it needs is staged.
struct SwapPlan {
  std::vector<std::string> stale;  // every stale file of the run, in list order
  std::vector<StagedMove> moves;   // stale files that go where a new file needs their content
  std::vector<StagedFile> files;   // part files that go over their targets
};

// Whether carrying out the plan changes anything in the folder.
bool changes_anything(const SwapPlan& plan);

// Puts everything written in the install folder's file system on stable storage (syncfs): the
// bytes of the staged files before a rename names them (their writeback began as each was
// made), the new names before a state file does. One call for the whole folder, however many
// files it holds. Io when the file system reports a failed write.
std::expected<void, ContentError> flush_file_system(const std::filesystem::path& dir);

// Puts the plan in place, in this order: removes the stale files that no move takes (each
// reported cleaned), then the folders left empty; moves and renames the new files over their
// targets and gives them their permissions; removes the folders the moves emptied; and flushes
// the file system, so that the new names are on stable storage before a state file names them.
// The first failure ends it with Io; what was done stays done.
std::expected<void, ContentError> swap_in(const Installation& installation,
                                          const ForeignFolders& foreign, const SwapPlan& plan);

}  // namespace quarn
