#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// The last good listing document of one URL, as cache/listings keeps it.
struct CacheEntry {
  std::string url;
  std::optional<std::string> etag;
  std::string fetched_at;  // RFC 3339, whole seconds, "Z"
  std::string body;
};

// The most a cache file may hold: a listing body as large as a fetch accepts, with every byte
// escaped (a JSON document held as a JSON string grows at most twofold), and the other members.
inline constexpr std::uint64_t kMaxListingCacheFileBytes =
    2 * (std::uint64_t{256} << 20) + (std::uint64_t{1} << 20);

// cache/listings/{first 32 hex digits of SHA-256 of the URL without trailing "/"}.json
std::filesystem::path listing_cache_file(const std::filesystem::path& cache_dir,
                                         std::string_view url);

// None for a file that is missing, unreadable or not a cache entry. Without `with_body` the
// body is checked but not kept (its `body` is empty): what a fetch needs before it knows
// whether the cached document is wanted at all.
std::optional<CacheEntry> read_cache_file(const std::filesystem::path& file, bool with_body = true);
// One compact JSON object: url, etag, fetchedAt, body. Failures are ignored by the callers.
bool write_cache_file(const std::filesystem::path& file, std::string_view url,
                      const std::optional<std::string>& etag, std::string_view fetched_at,
                      std::string_view body);

// The fetchedAt of a URL's cache file under a kiv home, or none.
std::optional<std::string> read_listing_fetched_at(const std::filesystem::path& home,
                                                   std::string_view url);

}  // namespace kiv
