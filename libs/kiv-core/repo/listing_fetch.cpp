#include "kiv-core/repo/listing_fetch.hpp"

#include <fmt/format.h>

#include "kiv-core/error/account_check.hpp"
#include "kiv-core/repo/http_helpers.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/repo/origin.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/rfc3339.hpp"
#include "platform/url/url.hpp"

namespace kiv {

namespace http = orvane::platform::http;
namespace url = orvane::platform::url;
namespace text = orvane::platform::text;

namespace {

// Names are compared byte for byte, so this relies on the response holding them in lower case; of
// repeated headers the first wins.
std::optional<std::string> first_header(const http::Response& r, std::string_view lower_name) {
  for (const auto& [k, v] : r.headers) {
    if (k == lower_name) return v;
  }
  return std::nullopt;
}

// The body as UTF-8 text, by the charset its content type names.
std::expected<std::string, std::string> body_text(http::Response& r) {
  // Stays empty when no charset is named, which is then read as UTF-8. For text/html;
  // Charset="UTF-8"; a=b the lower-cased text after the 8 characters of charset= is cut at the
  // semicolon, trimmed and unquoted to utf-8.
  std::string charset;
  if (auto ct = first_header(r, "content-type")) {
    const std::string lower = text::ascii_lower(*ct);
    if (auto at = lower.find("charset="); at != std::string::npos) {
      std::string_view cs = std::string_view(lower).substr(at + 8);
      cs = cs.substr(0, cs.find(';'));
      cs = text::trim(cs);
      if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
      charset = std::string(cs);
    }
  }
  if (charset.empty() || charset == "utf-8" || charset == "utf8") {
    if (text::is_valid_utf8(r.body)) return std::move(r.body);
    return text::to_utf8_lossy(r.body);
  }
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" ||
      charset == "windows-1252") {
    std::string out;
    out.reserve(r.body.size());
    for (unsigned char c : r.body) text::append_utf8(out, c);
    return out;
  }
  return std::unexpected(fmt::format("the reply's charset {} is not supported", charset));
}

std::string now_whole_seconds() {
  auto t = orvane::platform::time::now_utc();
  t.nanos = 0;
  return orvane::platform::time::format_rfc3339_z(t);
}

// Needs an entry read with its body. The given warning goes ahead of the listing's own, and a
// cached document that does not parse yields its parse error.
std::expected<FetchedListing, KivError> from_cache(const ListingSource& source, CacheEntry cached,
                                                   std::string warning) {
  auto listing = parse_listing(std::move(cached.body));
  if (!listing) return std::unexpected(std::move(listing.error()));
  FetchedListing f;
  f.source = source;
  f.etag = std::move(cached.etag);
  f.from_cache = true;
  f.warnings.push_back(std::move(warning));
  for (auto& w : listing->warnings) f.warnings.push_back(std::move(w));
  listing->warnings.clear();
  f.listing = std::make_shared<const Listing>(std::move(*listing));
  f.fetched_at = std::move(cached.fetched_at);
  return f;
}

// Serves both a new document and a 304, so from_cache stays false for both.
FetchedListing fresh(const ListingSource& source, std::optional<std::string> etag, Listing listing,
                     std::string fetched_at) {
  FetchedListing f;
  f.source = source;
  f.etag = std::move(etag);
  f.warnings = std::move(listing.warnings);
  listing.warnings.clear();
  f.listing = std::make_shared<const Listing>(std::move(listing));
  f.fetched_at = std::move(fetched_at);
  return f;
}

}  // namespace

ListingFetcher new_listing_fetcher(const KivContext& context,
                                   std::shared_ptr<RegistryCredential> credential) {
  return ListingFetcher{listings_cache_dir(context.home),
                        std::make_shared<const http::HttpClient>(new_http_client(context.http)),
                        std::move(credential), false, context.http.max_listing_body};
}

std::filesystem::path listing_cache_path(const ListingFetcher& fetcher, std::string_view u) {
  return listing_cache_file(fetcher.cache_dir, u);
}

std::optional<CacheEntry> read_cached_listing(const ListingFetcher& fetcher, std::string_view u) {
  return read_cache_file(listing_cache_path(fetcher, u));
}

std::expected<RedirectedResponse, KivError> get_listing_following_redirects(
    const http::HttpClient& client, const ListingSource& source,
    const std::optional<std::string>& authorization, const std::optional<std::string>& etag,
    std::size_t max_body) {
  auto origin = url::parse_or_error(source.url);
  if (!origin) return std::unexpected(network_error(source.url, origin.error()));
  std::string current_text = source.url;
  url::Url current = *origin;
  // Attempts 0 to 10 make at most 11 requests: the first one and ten redirects. An eleventh
  // redirect ends in the error below.
  for (int attempt = 0; attempt <= kMaxListingRedirects; ++attempt) {
    const bool own = url::is_same_origin(current, *origin);
    http::Request req;
    req.url = current_text;
    req.max_body = max_body;
    // Judged anew at each hop: a redirect to another origin loses these headers, and one leading
    // back to the source's origin gets them again.
    if (own && may_carry_secrets(current)) {
      for (const auto& [name, value] : source.headers) req.headers.push_back({name, value, true});
      if (authorization) req.headers.push_back({"Authorization", *authorization, true});
    }
    if (etag) req.headers.push_back({"If-None-Match", *etag, false});
    auto resp = client.send(req);
    if (!resp) return std::unexpected(network_error(source.url, resp.error()));
    const long status = resp->status;
    // A 304 answers If-None-Match and is no redirect. A 3xx without a usable Location is also
    // returned as it is, and refresh_listing makes an HTTP error of it.
    if (status >= 300 && status <= 399 && status != 304) {
      auto location = first_header(*resp, "location");
      if (location && visible_ascii(*location)) {
        auto next = url::resolve(current_text, *location);
        if (!next) return std::unexpected(network_error(source.url, next.error()));
        auto parsed = url::parse_or_error(*next);
        if (!parsed) return std::unexpected(network_error(source.url, parsed.error()));
        current_text = std::move(*next);
        current = std::move(*parsed);
        continue;
      }
    }
    // A 401 from another origin does not set retry: the authorization was not sent there, so
    // renewing it would change nothing.
    return RedirectedResponse{std::move(*resp), status == 401 && own};
  }
  return std::unexpected(network_error(source.url, "too many redirects"));
}

std::expected<FetchedListing, KivError> refresh_listing(const ListingFetcher& fetcher,
                                                        const ListingSource& source) {
  // What the cache holds, without its document: that is read only once it is wanted, so that a
  // changed listing is never held beside the cached one.
  const auto cached = read_cache_file(listing_cache_path(fetcher, source.url), /*with_body=*/false);
  const auto cached_document = [&] { return read_cached_listing(fetcher, source.url); };
  if (fetcher.offline) {
    if (auto whole = cached ? cached_document() : std::optional<CacheEntry>()) {
      // Copied first because the entry is moved into the same call that formats the time, and the
      // order in which arguments are evaluated is not fixed.
      const std::string at = whole->fetched_at;
      return from_cache(source, std::move(*whole),
                        fmt::format("{}: offline, using the listing cached {}", source.url, at));
    }
    return std::unexpected(
        KivError::Missing{fmt::format("{}: offline and no cached listing", source.url)});
  }
  // Without a cached ETag the request is unconditional, and a 304 that comes anyway is treated as
  // an HTTP error.
  const std::optional<std::string> etag_sent = cached ? cached->etag : std::nullopt;

  auto attempt = [&]() -> std::expected<FetchedListing, KivError> {
    std::optional<std::string> auth;
    const bool asks = source.is_builtin && fetcher.credential;
    if (asks) {
      auto a = fetcher.credential->authorization();
      if (!a) return std::unexpected(std::move(a.error()));
      auth = std::move(*a);
    }
    auto got =
        get_listing_following_redirects(*fetcher.client, source, auth, etag_sent, fetcher.max_body);
    if (!got) return std::unexpected(std::move(got.error()));
    // If the renewal brings no new authorization, the 401 already held goes on to the status check
    // and becomes an HTTP error.
    if (got->retry && asks) {
      auto renewed = fetcher.credential->refresh_authorization();
      if (!renewed) return std::unexpected(std::move(renewed.error()));
      if (*renewed) {
        got = get_listing_following_redirects(*fetcher.client, source, *renewed, etag_sent,
                                              fetcher.max_body);
        if (!got) return std::unexpected(std::move(got.error()));
      }
    }
    http::Response& r = got->response;
    if (r.status == 304 && etag_sent) {
      // The first read kept no body, so the file is opened again here and may have gone in the
      // meantime.
      auto whole = cached_document();
      if (!whole) {
        return std::unexpected(KivError::Http{source.url, 304, "the cached listing is gone"});
      }
      auto listing = parse_listing(std::move(whole->body));
      if (!listing) return std::unexpected(std::move(listing.error()));
      // The stored ETag and time are kept and the file is not rewritten, so fetched_at tells when
      // the document came, not when it was last confirmed.
      return fresh(source, whole->etag, std::move(*listing), whole->fetched_at);
    }
    std::optional<std::string> etag = first_header(r, "etag");
    // The ETag is cached and later sent back as a request header, so an unsuitable one is dropped
    // and the next fetch is unconditional.
    if (etag && !visible_ascii(*etag)) etag.reset();
    auto body = body_text(r);
    if (!body) return std::unexpected(network_error(source.url, body.error()));
    const auto status = static_cast<std::uint16_t>(r.status);
    // Tested before the general status check so that this 403 gets a message the user can act on.
    // It can still fall back to a cached listing, as it is not an Invalid error.
    if (status == 403 && is_account_not_registered(status, *body)) {
      return std::unexpected(KivError::Auth{fmt::format(
          "{}: this Orvane account is not registered with Pellix yet: sign in to Pellix once, then "
          "try again",
          source.url)});
    }
    if (status < 200 || status > 299) {
      return std::unexpected(KivError::Http{source.url, status, summarize_body(*body)});
    }
    // Parsed before it is written, so an unreadable listing does not replace the cached one. The
    // text moves into the listing, hence the write below takes it from listing->document.
    auto listing = parse_listing(std::move(*body));
    if (!listing) return std::unexpected(KivError(listing.error()));
    std::string fetched_at = now_whole_seconds();
    (void)write_cache_file(listing_cache_path(fetcher, source.url), source.url, etag, fetched_at,
                           *listing->document);
    return fresh(source, std::move(etag), std::move(*listing), std::move(fetched_at));
  };

  auto result = attempt();
  if (result) return result;
  // A listing that does not read is final: the cache neither stands in for it nor changes.
  const bool unreadable = result.error().is<KivError::Invalid>();
  if (!cached || unreadable) return result;
  // If the file has vanished since the first read, the attempt's own error stands.
  auto whole = cached_document();
  if (!whole) return result;
  const std::string at = whole->fetched_at;
  // Network and HTTP errors name the source's URL already: the warning names it once.
  std::string why = result.error().message();
  // With source U, "U: timed out" is cut to "timed out", and the warning reads "U: timed out;
  // using the listing cached T".
  if (const std::string named = source.url + ": "; why.starts_with(named)) {
    why.erase(0, named.size());
  }
  return from_cache(source, std::move(*whole),
                    fmt::format("{}: {}; using the listing cached {}", source.url, why, at));
}

}  // namespace kiv
