#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/repo/context.hpp"
#include "kiv-core/repo/listing.hpp"
#include "kiv-core/repo/listing_cache.hpp"
#include "kiv-core/repo/listing_sources.hpp"
#include "platform/http/http_client.hpp"

namespace kiv {

inline constexpr int kMaxListingRedirects = 10;

// What one collection fetches with: the cache folder, one client, the registry's credential.
struct ListingFetcher {
  std::filesystem::path cache_dir;
  std::shared_ptr<const orvane::platform::http::HttpClient> client;
  std::shared_ptr<RegistryCredential> credential;
  bool offline = false;
  std::size_t max_body = HttpSettings{}.max_listing_body;
};

struct FetchedListing {
  ListingSource source;
  std::optional<std::string> etag;
  std::shared_ptr<const Listing> listing;  // its warnings moved to `warnings`
  bool from_cache = false;  // the cached copy stood in for an offline or failed source
  std::vector<std::string> warnings;
  // When the document used was received: the cached copy's time for a 304, a fallback or an
  // offline read.
  std::optional<std::string> fetched_at;
};

ListingFetcher new_listing_fetcher(const KivContext& context,
                                   std::shared_ptr<RegistryCredential> credential);

std::filesystem::path listing_cache_path(const ListingFetcher& fetcher, std::string_view url);
std::optional<CacheEntry> read_cached_listing(const ListingFetcher& fetcher, std::string_view url);

struct RedirectedResponse {
  orvane::platform::http::Response response;
  bool retry = false;  // a 401 from the source's own origin: a refreshed credential may help
};

// GETs the source's URL, following up to 10 redirects by hand. The source's headers and the
// authorization go only to the source's own scheme, host and port, and never over plain http
// to a host that is not loopback; If-None-Match goes with every request.
std::expected<RedirectedResponse, KivError> get_listing_following_redirects(
    const orvane::platform::http::HttpClient& client, const ListingSource& source,
    const std::optional<std::string>& authorization, const std::optional<std::string>& etag,
    std::size_t max_body = HttpSettings{}.max_listing_body);

// One listing through the cache: a 304 reuses the cached document, a failure falls back to it
// (with a warning), offline reads only the cache.
std::expected<FetchedListing, KivError> refresh_listing(const ListingFetcher& fetcher,
                                                        const ListingSource& source);

}  // namespace kiv
