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

// Flushes a folder's entries (a rename or creation in it) to stable storage; failures are
// ignored, since what they would protect has already happened.
void sync_dir(const std::filesystem::path& dir);

}  // namespace orvane::platform::fs
