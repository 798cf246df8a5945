#pragma once

#include <expected>
#include <string_view>

#include "self_update/update_offer.hpp"
#include "self_update/updater_error.hpp"

namespace orvane::self_update {

// Puts a verified build in place by the package type this build records: a Debian or RPM
// package through the system's package tool, otherwise an AppImage (plain, or the one in a
// gzip-compressed tar) over the install target, atomically and with the old file's mode.
std::expected<void, UpdaterError> install_update(const UpdateOffer& offer, std::string_view bytes);

}  // namespace orvane::self_update
