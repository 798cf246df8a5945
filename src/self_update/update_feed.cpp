/*
 * Reads the JSON answer of an update endpoint into an UpdateFeed and picks the download for one
 * platform key out of it. read_update_feed checks the fields in a fixed order and stops at the
 * first problem, so a feed it returns has a parsed version and either a platforms table or a url
 * with its signature, not both. entry_for rests on that split. The helpers tell a missing field
 * from one of the wrong type and leave it to the caller whether missing is an error.
 */
#include "self_update/update_feed.hpp"

#include <fmt/format.h>

#include "platform/time/rfc3339.hpp"
#include "platform/url/url.hpp"
#include "self_update/version_order.hpp"

namespace orvane::self_update {

namespace json = platform::json;

namespace {

// A key that is absent or null gives nothing; a string gives its text; anything else fails.
std::expected<std::optional<std::string>, std::string> optional_text(const json::Value& object,
                                                                     std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string())
    return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
  return v->as_string();
}

std::expected<std::string, std::string> url_text(const std::string& text) {
  // Parsed only as a test; the text goes on as the feed wrote it.
  if (!platform::url::parse(text))
    return std::unexpected(fmt::format("invalid value for `url`: {} is not a URL", text));
  return text;
}

std::expected<FeedPlatformEntry, std::string> read_entry(const std::string& key,
                                                         const json::Value& v) {
  if (!v.is_object())
    return std::unexpected(fmt::format("invalid type for platform `{}`: expected an object", key));
  FeedPlatformEntry entry;
  for (auto [field, out] : {std::pair{"url", &entry.url}, {"signature", &entry.signature}}) {
    auto text = optional_text(v, field);
    if (!text) return std::unexpected(text.error());
    // `text` is an expected around an optional: one star reaches the optional, two the string.
    if (!*text)
      return std::unexpected(fmt::format("missing field `{}` for platform `{}`", field, key));
    *out = std::move(**text);
  }
  auto url = url_text(entry.url);
  if (!url) return std::unexpected(url.error());
  return entry;
}

}  // namespace

// Once there is a table, it alone decides: a key it lacks gives none, even when the table is
// empty. If a key is there twice, the first entry wins.
std::optional<FeedPlatformEntry> UpdateFeed::entry_for(std::string_view key) const {
  if (!platforms) {
    if (url && signature) return FeedPlatformEntry{*url, *signature};
    return std::nullopt;
  }
  for (const auto& [k, entry] : *platforms) {
    if (k == key) return entry;
  }
  return std::nullopt;
}

std::expected<UpdateFeed, std::string> read_update_feed(const json::Value& doc) {
  if (!doc.is_object())
    return std::unexpected(std::string("invalid type: expected an object for the update response"));
  UpdateFeed feed;
  auto version = optional_text(doc, "version");
  if (!version) return std::unexpected(version.error());
  // `name` stands in only when `version` is absent or null, so {"name": "1.2.0"} reads as 1.2.0.
  // An empty `version` counts as present and goes to the parser, and one of the wrong type has
  // already failed above.
  if (!*version) {
    auto name = optional_text(doc, "name");
    if (!name) return std::unexpected(name.error());
    if (!*name) return std::unexpected(std::string("missing field `version`"));
    version = std::move(name);
  }
  auto parsed = read_feed_version(**version);
  if (!parsed) return std::unexpected(parsed.error());
  feed.version = std::move(*parsed);

  auto notes = optional_text(doc, "notes");
  if (!notes) return std::unexpected(notes.error());
  feed.notes = std::move(*notes);
  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date) {
    // The date is parsed only to refuse a bad one; the feed keeps its text.
    if (auto t = platform::time::parse_rfc3339(**pub_date); !t) {
      return std::unexpected(fmt::format("invalid value for `pub_date`: {}", t.error()));
    }
    feed.pub_date = std::move(*pub_date);
  }

  const json::Value* platforms = doc.find("platforms");
  // A null table counts as absent and leads to the single-download form below.
  if (platforms != nullptr && !platforms->is_null()) {
    if (!platforms->is_object())
      return std::unexpected(std::string("invalid type for `platforms`: expected an object"));
    feed.platforms.emplace();
    for (std::size_t i = 0; i < platforms->size(); ++i) {
      // One bad entry fails the whole feed, even if it is for a platform that nobody asks about.
      auto entry = read_entry(platforms->key(i), (*platforms)[i]);
      if (!entry) return std::unexpected(entry.error());
      feed.platforms->emplace_back(platforms->key(i), std::move(*entry));
    }
    // Returns before the top-level `url` and `signature` are looked at, so beside a table they are
    // neither checked nor kept.
    return feed;
  }
  auto url = optional_text(doc, "url");
  if (!url) return std::unexpected(url.error());
  if (!*url)
    return std::unexpected(std::string("the `url` field was not set on the updater response"));
  auto checked = url_text(**url);
  if (!checked) return std::unexpected(checked.error());
  auto signature = optional_text(doc, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature)
    return std::unexpected(
        std::string("the `signature` field was not set on the updater response"));
  // Both are set together after both have passed, which entry_for needs to build an entry.
  feed.url = std::move(*url);
  feed.signature = std::move(*signature);
  return feed;
}

}  // namespace orvane::self_update
