#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/install/installation.hpp"

namespace quarn {

// Where a manifest file goes: the install directory joined with the path's components. Refused
// with PathTraversal (carrying the path as given): an absolute path, a ".." component, a path
// with no file name at all ("", ".", "./"), a NUL byte, a symbolically linked folder on the way,
// a link to a folder at the place itself, or a place whose real path lies outside the install
// directory. A link to a file standing at the place is removed, since the file will replace it.
std::expected<std::filesystem::path, ContentError> resolve_install_path(
    const Installation& installation, std::string_view relative);

}  // namespace quarn
