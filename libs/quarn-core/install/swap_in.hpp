#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/install/foreign_folders.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/run/staging.hpp"

namespace quarn {

// What a run changes of the folder it found, all at the end, once every file it needs is staged.
struct SwapPlan {
  std::vector<std::string> stale;  // every stale file of the run, in list order
  std::vector<StagedMove> moves;   // stale files that go where a new file needs their content
  std::vector<StagedFile> files;   // part files that go over their targets
};

// Whether carrying out the plan changes anything in the folder.
bool changes_anything(const SwapPlan& plan);

// The folders whose entries carrying out the plan makes or changes: the install folder and every
// folder between it and each file the plan moves, removes or renames in.
std::set<std::filesystem::path> folders_of(const std::filesystem::path& dir, const SwapPlan& plan);

// Puts each folder's entries on stable storage, many at once; one no longer there is passed over.
// Io naming the folder that the disk failed, the deepest of them.
std::expected<void, ContentError> flush_folders(const std::set<std::filesystem::path>& folders);

// Puts the plan in place, in this order: moves each stale file a move takes to the part path of
// its new file; removes the other stale files (each stale file reported cleaned), then the
// folders left empty; renames the part files over their targets and gives them their
// permissions; and flushes every folder it changed, so that the new names are on stable storage
// before a state file names them. The files' bytes are the caller's to flush before. A run stopped
// anywhere in it finds every file of the new version in place or staged as its part file. The first
// failure ends it with Io; what was done stays done.
std::expected<void, ContentError> swap_in(const Installation& installation,
                                          const ForeignFolders& foreign, const SwapPlan& plan);

}  // namespace quarn
