#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/hash/blake3.hpp"
#include "self_update/build_file.hpp"
#include "self_update/update_offer.hpp"
#include "self_update/updater_error.hpp"

namespace orvane::self_update {

// Puts a verified build in place by the package type this build records: a Debian or RPM
// package through the system's package tool, otherwise an AppImage (plain, or the one in a
// gzip-compressed tar) over the install target, atomically and with the old file's mode.
// `verified_sha256` is the digest of the file as its signature was last checked.
std::expected<void, UpdaterError> install_update(const UpdateOffer& offer, const BuildFile& build,
                                                 const platform::hash::Digest32& verified_sha256);

// Whether this build can install an update at all: not when it records no package type and was
// not started from an AppImage (a developer build, or one installed by other means). The text
// says why and where to get the new version.
std::optional<std::string> cannot_install_reason(const Updater& updater);

}  // namespace orvane::self_update
