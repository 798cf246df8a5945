#pragma once

#include <expected>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/run/installation.hpp"

namespace quarn {

// Removes the installation's folder with everything under it; a folder that is not there is
// success. A refusal for permission is tried once more. Never follows a link out of the tree.
std::expected<void, ContentError> remove_install_dir(const Installation& installation);

}  // namespace quarn
