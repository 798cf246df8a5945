#include "config/release.hpp"

// Set for each program by the build (src/CMakeLists.txt: orvane_release_default and
// orvane_launcher_program); this unit holds nothing else, so that a program's own record takes
// the place of the default one.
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
