/*
 * Builds the list of listings to fetch and the headers to send with each. listing_sources takes
 * its inputs from the context and hands them to headers_for_url, which reads overrides from the
 * KIV_REPO_HEADERS environment variable, joins the URLs without duplicates and calls
 * repository_headers for each one. Configured values come first, a lookup fills in the empty ones,
 * and overrides have the last word. Headers that cannot be sent come back as missing names or
 * warnings.
 */
#include "kiv-core/repo/listing_sources.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/repo/listing.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace text = orvane::platform::text;

namespace {

// The pieces are views into s and must not outlive its text. Empty pieces are kept: "a,,b" gives
// three, and an empty text gives one.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    out.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace

// With "U/|A: 1,B: x:y;V|C: 3" the key U gets A = 1 and B = x:y, and V gets C = 3. Semicolons and
// commas split first, so a value can hold neither. A piece without a bar and a header without a
// colon or a name are dropped silently.
HeaderOverrides parse_repo_headers_env(std::string_view value) {
  HeaderOverrides out;
  for (std::string_view piece : split(value, ';')) {
    piece = text::trim(piece);
    if (piece.empty()) continue;
    const auto bar = piece.find('|');
    if (bar == std::string_view::npos) continue;
    const std::string key(without_trailing_slashes(text::trim(piece.substr(0, bar))));
    HeaderList* list = out.find(key);
    // A URL named twice adds to the list it already has.
    if (list == nullptr) list = &out.set(key, {});
    for (std::string_view part : split(piece.substr(bar + 1), ',')) {
      const auto colon = part.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = text::trim(part.substr(0, colon));
      if (name.empty()) continue;
      list->emplace_back(std::string(name), std::string(text::trim(part.substr(colon + 1))));
    }
  }
  return out;
}

RepositoryHeaders repository_headers(std::string_view url,
                                     const std::vector<RepoConfig>& repositories,
                                     const HeaderOverrides& overrides,
                                     const HeaderSecretLookup& lookup) {
  OrderedMap<std::optional<std::string>> map;
  for (const auto& r : repositories) {
    if (!is_same_text(r.url, url)) continue;
    for (const auto& [name, value] : r.headers) {
      // When the lookup has no value either, the name is kept without one and ends up in missing,
      // unless an override sets it below.
      map.set(name, value.empty() ? lookup(url, name) : std::optional<std::string>(value));
    }
    // Only the first repository with this URL counts.
    break;
  }
  if (const HeaderList* list = overrides.find(without_trailing_slashes(url))) {
    // An empty override value is taken as it is and not looked up.
    for (const auto& [name, value] : *list) map.set(name, value);
  }
  RepositoryHeaders out;
  for (const auto& [name, value] : map) {
    if (!value) {
      out.missing.push_back(name);
    } else if (!is_sendable_header(name, *value)) {
      // The value may be a secret: name the header only.
      out.warnings.push_back(fmt::format(
          "{}: header {} is not sent: its name must be an HTTP token and its value may not hold "
          "line breaks or NUL",
          url, name));
    } else {
      out.headers.emplace_back(name, *value);
    }
  }
  return out;
}

std::vector<ListingSource> headers_for_url(std::string_view index_url,
                                           const std::vector<RepoConfig>& repositories,
                                           const std::vector<std::string>& extra_urls,
                                           const HeaderSecretLookup& lookup) {
  HeaderOverrides overrides;
  // A value that is not valid UTF-8 is ignored as a whole, leaving no overrides.
  if (const char* env = std::getenv("KIV_REPO_HEADERS");
      env != nullptr && text::is_valid_utf8(env)) {
    overrides = parse_repo_headers_env(env);
  }
  std::vector<std::pair<std::string, bool>> urls;
  auto add = [&](std::string_view u, bool builtin) {
    for (const auto& [seen, _] : urls) {
      if (is_same_text(seen, u)) return;
    }
    urls.emplace_back(std::string(u), builtin);
  };
  // The first entry of a URL wins, so the index URL must be added first: it then keeps the flag
  // that lets refresh_listing use the credential, even where the configuration lists it too.
  add(index_url, true);
  for (const auto& u : extra_urls) add(u, false);
  for (const auto& r : repositories) add(r.url, false);
  std::vector<ListingSource> out;
  for (auto& [u, builtin] : urls) {
    auto h = repository_headers(u, repositories, overrides, lookup);
    out.push_back(ListingSource{std::move(u), builtin, std::move(h.headers), std::move(h.missing),
                                std::move(h.warnings)});
  }
  return out;
}

std::vector<ListingSource> listing_sources(const KivContext& context,
                                           const std::vector<std::string>& extra_urls) {
  // Used when the context has no lookup: headers configured without a value are then reported as
  // missing.
  static const HeaderSecretLookup none = [](std::string_view, std::string_view) {
    return std::optional<std::string>();
  };
  return headers_for_url(default_index_url(context), context.config.repositories, extra_urls,
                         context.header_secrets ? *context.header_secrets : none);
}

}  // namespace kiv
