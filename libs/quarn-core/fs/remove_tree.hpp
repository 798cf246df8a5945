#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace quarn {

// Removes a folder with everything under it, or a file or link at the path (a link is removed
// itself, never what it points to). Each folder is entered through a descriptor opened without
// following links, so a link put in place of a folder while the removal runs is unlinked, not
// walked: nothing outside the tree is ever touched. Nor is another drive or a bind mount below
// it, or a path that is itself a mount's top: the removal stops there with EXDEV. A missing path
// is success.
std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path);

}  // namespace quarn
