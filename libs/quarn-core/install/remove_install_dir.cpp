/*
 * Deletes the install tree through the platform layer and turns a removal that stopped early into
 * an Io error.
 */
#include "quarn-core/install/remove_install_dir.hpp"

#include <cerrno>

#include "platform/fs/tree_removal.hpp"
#include "quarn-core/fs/dir_size.hpp"

namespace quarn {

std::expected<void, ContentError> remove_install_dir(const Installation& installation) {
  namespace pfs = orvane::platform::fs;
  const auto& dir = installation.install_dir();
  if (!metadata_readable(dir)) return {};
  auto removed = pfs::remove_tree_on_its_drive(dir);
  // A scanner or indexer may hold a file for a moment.
  if (!removed && removed.error().kind == pfs::RemovalStop::Kind::failed &&
      removed.error().error == EACCES)
    removed = pfs::remove_tree_on_its_drive(dir);
  if (!removed) {
    const auto& stop = removed.error();
    // The second try's result lands here too, so a repeated EACCES is reported as EACCES; a stop
    // at another drive becomes EXDEV, whatever its error field holds.
    const int err = stop.kind == pfs::RemovalStop::Kind::other_drive ? EXDEV : stop.error;
    return std::unexpected(
        ContentError::io(std::error_code(err, std::generic_category()), stop.message()));
  }
  return {};
}

}  // namespace quarn
