/*
 * Turns package types into their names and back, and reads the type recorded in the release
 * configuration through the same names.
 */
#include "self_update/bundle_type.hpp"

#include "config/release.hpp"

namespace orvane::self_update {

std::string_view installer_name(BundleType type) {
  switch (type) {
    case BundleType::deb:
      return "deb";
    case BundleType::rpm:
      return "rpm";
    case BundleType::appimage:
      return "appimage";
    case BundleType::msi:
      return "msi";
    case BundleType::nsis:
      return "nsis";
  }
  return "unknown";
}

// Searches through installer_name(), so both directions share one spelling. The match is exact:
// "DEB" or "unknown" gives none.
std::optional<BundleType> bundle_type_from_name(std::string_view name) {
  for (auto t : {BundleType::deb, BundleType::rpm, BundleType::appimage, BundleType::msi,
                 BundleType::nsis}) {
    if (installer_name(t) == name) return t;
  }
  return std::nullopt;
}

std::optional<BundleType> recorded_bundle_type() {
  return bundle_type_from_name(config::release_bundle_type());
}

}  // namespace orvane::self_update
