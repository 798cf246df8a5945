#pragma once

#include <filesystem>

namespace orvane::platform::fs {

// Whether another process holds the file locked: a POSIX write lock that a lock query reports,
// or a whole-file lock that a non-blocking exclusive attempt runs into. A file that does not
// exist is not locked; one that exists but cannot be opened for reading counts as locked.
bool is_file_locked(const std::filesystem::path& path);

}  // namespace orvane::platform::fs
