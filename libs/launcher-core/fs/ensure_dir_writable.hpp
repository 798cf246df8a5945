#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvane::core {

// Creates `dir` with its missing parents and proves it writable by creating and removing a
// probe file in it. The error is the user-facing text: "failed to create install directory
// {dir}: {cause}" or "install directory {dir} exists but is not writable: {cause}". Blocks on
// file-system work.
std::expected<void, std::string> ensure_dir_writable(const std::filesystem::path& dir);

}  // namespace orvane::core
