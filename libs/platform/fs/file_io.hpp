#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/fs/unique_fd.hpp"

namespace orvane::platform::fs {

// open(2), retried when interrupted; check the result with its bool and errno.
UniqueFd open_file(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Writes everything, going on after partial writes and interruptions; false with errno set.
bool write_all(int fd, std::string_view bytes);

// read(2), retried when interrupted.
ssize_t read_some(int fd, char* data, std::size_t size);

// Flushes a folder's entries (a rename or creation in it) to stable storage: false with errno set
// when the folder could not be opened or flushed; true on a file system that has no flush for
// folders. A caller whose next step relies on the entry being on the disk checks it; one whose
// change has already happened may go on without.
bool sync_dir(const std::filesystem::path& dir);

}  // namespace orvane::platform::fs
