/*
 * Turns the platform tree removal's result into a plain error code.
 */
#include "quarn-core/fs/remove_tree.hpp"

#include <cerrno>

#include "platform/fs/tree_removal.hpp"

namespace quarn {

std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path) {
  auto removed = orvane::platform::fs::remove_tree_on_its_drive(path);
  if (removed) return {};
  const auto& stop = removed.error();
  // A stop at another drive is recognised by its kind and reported as EXDEV, whatever `stop.error`
  // holds.
  const int err =
      stop.kind == orvane::platform::fs::RemovalStop::Kind::other_drive ? EXDEV : stop.error;
  return std::unexpected(std::error_code(err, std::generic_category()));
}

}  // namespace quarn
