#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "manifest/semantic_version.hpp"

namespace orvane::self_update {

// Orders two versions by major, minor and patch, then by pre-release (a pre-release is below
// the release), then by build metadata: identifiers left to right, numeric ones as numbers and
// below alphanumeric ones, which compare as ASCII; none below some, more above fewer. Negative,
// zero or positive.
int compare_versions(const manifest::SemanticVersion& a, const manifest::SemanticVersion& b);

// A feed's version: any number of leading lowercase "v" removed, then read as a semantic
// version. The error is the version reader's text.
std::expected<manifest::SemanticVersion, std::string> read_feed_version(std::string_view text);

}  // namespace orvane::self_update
