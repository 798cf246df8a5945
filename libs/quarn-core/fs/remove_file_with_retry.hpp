#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace quarn {

// Removes a file; a refusal for permission is tried once more at once (a scanner or indexer may
// hold the file for a moment). Any other error is returned as it is.
std::expected<void, std::error_code> remove_file_with_retry(const std::filesystem::path& path);

}  // namespace quarn
