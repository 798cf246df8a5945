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
// bytes of the staged files before a rename names them (most of them already written while the
// run went on, EarlyWriteback), the new names before a state file does. One call for the whole folder, however many
// files it holds. Io when the file system reports a failed write.
std::expected<void, ContentError> flush_file_system(const std::filesystem::path& dir);

// Puts the plan in place, in this order: moves each stale file a move takes to the part path of
// its new file; removes the other stale files (each stale file reported cleaned), then the
// folders left empty; renames the part files over their targets and gives them their
// permissions; and flushes the file system, so that the new names are on stable storage before
// a state file names them. A run stopped anywhere in it finds every file of the new version in
// place or staged as its part file. The first failure ends it with Io; what was done stays done.
std::expected<void, ContentError> swap_in(const Installation& installation,
                                          const ForeignFolders& foreign, const SwapPlan& plan);

}  // namespace quarn
