/*
 * Joins the launcher's fixed product name and its compiled-in release version.
 */
#include "config/user_agent.hpp"

#include <fmt/format.h>

#include "config/release.hpp"

namespace orvane::config {

std::string launcher_user_agent() {
  return fmt::format("orvane-launcher/{}", release_version());
}

}  // namespace orvane::config
