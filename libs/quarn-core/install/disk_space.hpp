#pragma once

#include <expected>
#include <vector>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/install/foreign_folders.hpp"
#include "quarn-core/install/installation.hpp"
#include "quarn-core/update/loaded_depot.hpp"

namespace quarn {

// Whether the install directory's file system can take the run: the files of `depots` for the
// installation's platform, less what the folder already holds outside the `foreign` folders
// (files the run keeps, reuses or removes first), must fit in its free space. That is the least
// any run needs, so a refusal is certain to be right. Fails with Io of "no space on device",
// whose text says how much more is needed and how much is free; passes when the free space
// cannot be read.
std::expected<void, ContentError> check_disk_space(const Installation& installation,
                                                   const std::vector<LoadedDepot>& depots,
                                                   const ForeignFolders& foreign);

}  // namespace quarn
