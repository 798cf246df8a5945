#pragma once

#include <cstdint>
#include <expected>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/run/installation.hpp"

namespace orvane::updates {

// Removes what an unfinished run staged anywhere under the install directory, and nothing else:
// part files (names ending in ".ovpart"), the state file's temporary copies at the top, and
// ".ovold" copies whose file is back in place. A linked folder is searched only when it lies
// inside the install directory. Gives the number of files removed; the first removal that
// fails ends it with Io (files removed before stay removed).
std::expected<std::uint64_t, quarn::ContentError> clean_staged_files(
    const quarn::Installation& installation);

// Whether clean_staged_files would find anything to remove: what an unfinished run left.
bool has_staged_files(const quarn::Installation& installation);

}  // namespace orvane::updates
