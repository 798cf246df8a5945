#pragma once

#include <expected>
#include <filesystem>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/manifest/depot_manifest.hpp"

namespace quarn {

// executable: 0755 or 0644; then readonly: all write bits cleared, or the owner's set. A file
// with more than one name whose mode this changes is first given an inode of its own
// (take_own_copy): the other names keep theirs. The first failure is Io.
std::expected<void, ContentError> apply_file_permissions(const std::filesystem::path& path,
                                                         const FilePermissions& permissions);

// Whether the file's mode already says what `permissions` asks for (execute: any of 0111 set;
// readonly: none of 0222 set). Absent fields and unreadable metadata are no difference.
bool permissions_differ(const std::filesystem::path& path, const FilePermissions& permissions);

}  // namespace quarn
