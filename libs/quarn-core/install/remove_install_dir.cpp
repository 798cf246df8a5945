#include "quarn-core/install/remove_install_dir.hpp"

#include "quarn-core/fs/dir_size.hpp"
#include "quarn-core/fs/remove_tree.hpp"

namespace quarn {

std::expected<void, ContentError> remove_install_dir(const Installation& installation) {
  const auto& dir = installation.install_dir();
  if (!metadata_readable(dir)) return {};
  auto removed = remove_tree(dir);
  // A scanner or indexer may hold a file for a moment.
  if (!removed && removed.error() == std::errc::permission_denied) removed = remove_tree(dir);
  if (!removed) return std::unexpected(ContentError::io(removed.error()));
  return {};
}

}  // namespace quarn
