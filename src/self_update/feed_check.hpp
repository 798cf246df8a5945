#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "self_update/update_offer.hpp"
#include "self_update/updater.hpp"
#include "self_update/updater_error.hpp"

namespace orvane::self_update {

// An offer, nothing newer (none), or a failure.
using FeedOutcome = std::expected<std::optional<UpdateOffer>, UpdaterError>;

// The platform keys tried in order: linux-x86_64-{installer} when the package type is known,
// then linux-x86_64.
std::vector<std::string> platform_keys(const Updater& updater);

// The endpoint with its placeholders filled in ({{current_version}}, {{target}}, {{arch}},
// {{bundle_type}}, also percent-encoded).
std::string endpoint_url(const std::string& endpoint, const Updater& updater);

// Asks the endpoints in order for the feed and applies the version rule.
FeedOutcome check_feed(const Updater& updater);

// check_feed, with a feed that lists no build for this platform read as nothing newer.
FeedOutcome check_self_update_feed(const Updater& updater);

}  // namespace orvane::self_update
