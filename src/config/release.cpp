#include "config/release.hpp"

// Set for each program by the build (cmake: orvane_release_record); this unit holds nothing else,
// so that a program's own record takes the place of the default one.
#if !defined(ORVANE_RELEASE_VERSION) || !defined(ORVANE_RELEASE_BUNDLE_TYPE)
#error "ORVANE_RELEASE_VERSION and ORVANE_RELEASE_BUNDLE_TYPE are set by the build"
#endif

namespace orvane::config {

std::string_view release_version() {
  return ORVANE_RELEASE_VERSION;
}

std::string_view release_bundle_type() {
  return ORVANE_RELEASE_BUNDLE_TYPE;
}

}  // namespace orvane::config
