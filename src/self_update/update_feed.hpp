#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "manifest/semantic_version.hpp"
#include "platform/json/value.hpp"

namespace orvane::self_update {

// One build in a per-platform feed.
struct FeedPlatformEntry {
  std::string url;
  std::string signature;
};

// The feed document. Without "platforms" the top-level url and signature serve every platform.
struct UpdateFeed {
  manifest::SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::vector<std::pair<std::string, FeedPlatformEntry>>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;

  // The url and signature for a platform key, when the feed has both for it.
  std::optional<FeedPlatformEntry> entry_for(std::string_view key) const;
};

// Reads a feed; the error is the reader's text ("the `url` field was not set on the updater
// response", "invalid value for `pub_date`: ...", the version reader's text, ...).
std::expected<UpdateFeed, std::string> read_update_feed(const platform::json::Value& json);

}  // namespace orvane::self_update
