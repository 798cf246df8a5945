#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "kiv-core/error/kiv_error.hpp"

namespace kiv {

// Adds the owner-write bit to a path that has no write bit at all (the link itself, not its
// target). Callers ignore the result: the removal or rename that follows reports the real problem.
std::expected<void, std::error_code> make_writable(const std::filesystem::path& path);

// Unlinks a file or link, or removes an empty folder; a missing path is success.
std::expected<void, KivError> remove_file_or_empty_dir(const std::filesystem::path& path);

// make_writable, then remove_file_or_empty_dir.
std::expected<void, KivError> force_remove_file(const std::filesystem::path& path);

// Removes a file, a link (never what it points to) or a whole folder tree, once. A folder that
// is a mount point (a drive, a bind mount) or holds one is refused before anything goes, and the
// removal never leaves the folder's own drive; fails with Refused for those, Io otherwise. A
// missing path is success.
std::expected<void, KivError> remove_path(const std::filesystem::path& path);

// Why remove_path would refuse a folder before anything of it goes (it is, or holds, a drive or
// a bind mount), or none.
std::optional<KivError> removal_refusal(const std::filesystem::path& folder);

// remove_path, where a tree that resists is made writable and removal is retried six times with
// growing pauses (3.15 s in all). A mount is never retried.
std::expected<void, KivError> remove_path_retrying(const std::filesystem::path& path);

// Moves a file or folder, retrying transient failures six times in all; fails with Refused
// "cannot move {} to {}: {}".
std::expected<void, KivError> rename_retrying(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

namespace detail {
// How the retrying operations wait; tests give one that records the pauses.
using Pause = void (*)(std::chrono::milliseconds);
std::expected<void, KivError> remove_path_retrying(const std::filesystem::path& path, Pause pause);
std::expected<void, KivError> rename_retrying(const std::filesystem::path& from,
                                              const std::filesystem::path& to, Pause pause);
}  // namespace detail

}  // namespace kiv
