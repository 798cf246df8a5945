/*
 * Checks a folder for a first entry, without walking it.
 */
#include "apps/unfinished_install.hpp"

namespace orvane::apps {

bool holds_unfinished_install(const std::filesystem::path& install_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(install_dir, ec);
  // A missing or unreadable folder sets ec and counts as empty; an empty one starts at the end
  // iterator.
  return !ec && it != std::filesystem::directory_iterator();
}

}  // namespace orvane::apps
