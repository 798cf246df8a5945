#pragma once

#include <optional>
#include <string_view>

namespace orvane::self_update {

// How a launcher build was packaged, as the build records about itself.
enum class BundleType { deb, rpm, appimage, msi, nsis };

// "deb", "rpm", "appimage", "msi", "nsis".
std::string_view installer_name(BundleType type);
std::optional<BundleType> bundle_type_from_name(std::string_view name);

// The package type this executable records: set when a release is packaged (the build option
// ORVANE_BUNDLE_TYPE, config::release_bundle_type); a build without it (a developer build) has
// none.
std::optional<BundleType> recorded_bundle_type();

}  // namespace orvane::self_update
