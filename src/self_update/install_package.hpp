#pragma once

#include <expected>

#include "platform/hash/blake3.hpp"
#include "self_update/build_file.hpp"
#include "self_update/bundle_type.hpp"
#include "self_update/update_offer.hpp"
#include "self_update/updater_error.hpp"

namespace orvane::self_update {

// Installs a Debian package through apt (which resolves its dependencies, or refuses before it
// changes anything) or an RPM package through rpm, with administrator rights: through pkexec;
// where pkexec is missing or cannot authorise (no authentication agent), with a password asked
// by zenity or kdialog and given to sudo, else through sudo without a prompt. A cancelled
// authentication, or a step that ran and failed, ends the install without asking again. Where
// nothing can ask for the password, the error (kind needs_administrator) gives the command that
// installs `build`, which the caller then keeps. The verified build lies in
// a private folder of our own; the privileged step copies it into a folder of root's, checks the
// copy's SHA-256 against `verified_sha256` and installs that copy, so nothing that changes our
// file meanwhile gets installed (that ends as a changed file). The step is stopped at the
// updater's install limit.
std::expected<void, UpdaterError> install_package(const UpdateOffer& offer, const BuildFile& build,
                                                  const platform::hash::Digest32& verified_sha256,
                                                  BundleType type);

}  // namespace orvane::self_update
