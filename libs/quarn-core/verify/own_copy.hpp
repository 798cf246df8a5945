#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "quarn-core/error/content_error.hpp"

namespace quarn {

// Gives the regular file at `path` an inode of its own with `mode`: its bytes are copied to its
// part file, flushed and renamed over it. The other names of a file that has several (a hard link
// the player made to a game file) keep their bytes and their mode. The first failure is Io, and
// the file stays as it was; a flush of its folder the disk fails, after the rename, is Io naming
// the folder.
std::expected<void, ContentError> take_own_copy(const std::filesystem::path& path, mode_t mode);

}  // namespace quarn
