#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvane::platform::fs {

// The bytes an unprivileged process may still write on the file system that holds `path`, or
// that will hold it once created (its nearest existing ancestor is asked); none when the
// system cannot tell.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// How many more files an unprivileged process may create there (free inodes), asked the same way;
// none when the system cannot tell or keeps no such count (some file systems report none at all).
std::optional<std::uint64_t> free_files(const std::filesystem::path& path);

}  // namespace orvane::platform::fs
