#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <vector>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/install/foreign_folders.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/update/loaded_depot.hpp"

namespace quarn {

// Whether the install directory's file system can take the run. What the run writes is every
// file of `depots` for the installation's platform at its full size, less what the folder
// already holds of it outside the `foreign` folders: a file that stays as it is, the part file a
// file is assembled in, the stale files in `movable` (absolute paths), which are moved where the
// new version needs their content. The run stages every file before it changes any, so a file
// that will be replaced counts at its full new size (its new copy is written beside the old
// one), and the other stale files take their room until the end. A file stays when it has its
// new size and the install state names no other content for it (or an unfinished later run
// wrote it). Fails with no_room (not filled during the run), whose text says how much the run
// needs in all, how much is free and how much more must be freed; passes when the free space
// cannot be read.
std::expected<void, ContentError> check_disk_space(const Installation& installation,
                                                   const std::vector<LoadedDepot>& depots,
                                                   const ForeignFolders& foreign,
                                                   const std::set<std::filesystem::path>& movable);

// The error of a run that the disk's filling stopped: no_room with what the run still needs, as
// the check counts it now, what is free, and what the folder's part files take. Where the disk
// said it was full although the figures leave room, the error says that instead of a shortfall
// they deny (with the files the file system can still take, which may be what ran out); a disk
// with nothing free is full whatever the figures say.
ContentError disk_filled(const Installation& installation, const std::vector<LoadedDepot>& depots,
                         const ForeignFolders& foreign,
                         const std::set<std::filesystem::path>& movable);

// For a game with nothing installed in `dir`: how many bytes more than the disk has free an
// install of `install_size` bytes needs, counting all the folder already holds outside the
// `foreign` folders (an unfinished install's part files and finished files) as its own. 0 when
// it fits or the free space cannot be read.
std::uint64_t first_install_shortfall(const std::filesystem::path& dir, std::uint64_t install_size,
                                      const ForeignFolders& foreign);

}  // namespace quarn
