/*
 * Finds out whether a newer build is on offer. check_feed() fills in each endpoint's address, asks
 * them in order and stops at the first feed it can read; some failures move on to the next
 * endpoint, others end the check at once. The feed's version is then compared with the running
 * one, and only a newer feed is searched for a build under the keys from platform_keys().
 * check_self_update_feed() wraps this and softens one kind of error.
 */
#include "self_update/feed_check.hpp"

#include <fmt/format.h>

#include "platform/http/http_client.hpp"
#include "platform/json/parse.hpp"
#include "platform/log/log.hpp"
#include "platform/url/url.hpp"
#include "self_update/update_feed.hpp"
#include "self_update/version_order.hpp"

namespace orvane::self_update {

namespace http = platform::http;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::self_update";
constexpr std::string_view kTarget = "linux";
constexpr std::string_view kArch = "x86_64";
// A feed is a small document; anything near this is not one.
constexpr std::size_t kMaxFeedBytes = 1024 * 1024;

// The search resumes after the inserted text, so a replacement that itself contains the
// placeholder is not expanded again and cannot loop.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Control characters, DEL, "+" and every byte above 127 percent-encoded.
std::string encode_version(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    // "+" is included because servers often read it as a space in a query: "1.2.0+5" becomes
    // "1.2.0%2B5".
    if (c < 0x20 || c >= 0x7f || c == '+') {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string keys_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", keys[i]);
  }
  return out + "]";
}

}  // namespace

std::vector<std::string> platform_keys(const Updater& updater) {
  std::vector<std::string> keys;
  if (updater.bundle_type) {
    keys.push_back(fmt::format("{}-{}-{}", kTarget, kArch, installer_name(*updater.bundle_type)));
  }
  // Pushed last because check_feed() takes the first key the feed has, so a build for the exact
  // package type wins over the general one.
  keys.push_back(fmt::format("{}-{}", kTarget, kArch));
  return keys;
}

std::string endpoint_url(const std::string& endpoint, const Updater& updater) {
  const std::string version = encode_version(updater.current_version);
  const std::string bundle =
      updater.bundle_type ? std::string(installer_name(*updater.bundle_type)) : "unknown";
  std::string url = endpoint;
  // An endpoint may arrive with its braces already percent-encoded, so both spellings are
  // replaced. "/{{target}}/{{arch}}" and "/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D" both end as
  // "/linux/x86_64".
  for (std::string_view open : {"%7B%7B", "{{"}) {
    const std::string_view close = open == "{{" ? "}}" : "%7D%7D";
    replace_all(url, fmt::format("{}current_version{}", open, close), version);
    replace_all(url, fmt::format("{}target{}", open, close), kTarget);
    replace_all(url, fmt::format("{}arch{}", open, close), kArch);
    replace_all(url, fmt::format("{}bundle_type{}", open, close), bundle);
  }
  return url;
}

FeedOutcome check_feed(const Updater& updater) {
  std::vector<http::Header> headers{{"Accept", "application/json"}};
  std::optional<UpdaterError> last_error;
  std::optional<UpdateFeed> feed;
  std::string feed_url;
  for (const auto& endpoint : updater.config.endpoints) {
    const std::string url = endpoint_url(endpoint, updater);
    const auto parsed = platform::url::parse(url);
    // A malformed address ends the whole check, even when later endpoints are valid.
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host) {
      return std::unexpected(updater_error(fmt::format("relative URL without a base: {}", url)));
    }
    auto client =
        http::HttpClient::create({updater.user_agent, http::Timeouts{updater.config.connect_timeout,
                                                                     updater.config.read_timeout,
                                                                     updater.config.read_timeout}});
    if (!client) return std::unexpected(updater_error(client.error().message));
    http::Request request;
    request.url = url;
    request.headers = headers;
    request.max_body = kMaxFeedBytes;
    auto response = client->send(request);
    // A failure while reading the body still carries a status, so it is judged by that first: with
    // 404 the next endpoint is tried, with 200 the check ends in an error below.
    if (!response && response.error().kind != http::HttpError::Kind::body) {
      log::error(kLog, fmt::format("failed to check for updates: {}", response.error().message));
      last_error = updater_error(response.error().message);
      continue;
    }
    const long status = response ? response->status : response.error().status;
    if (status < 200 || status > 299) {
      log::error(kLog, "update endpoint did not respond with a successful status code");
      // last_error stays as it was. If every endpoint answers 404 the caller gets the general
      // message after the loop, but an earlier connection failure is still the one reported.
      continue;
    }
    // Tested before the body is parsed, since a 204 has none. It settles the check as nothing
    // newer, without asking the remaining endpoints.
    if (status == 204) {
      log::debug(kLog, "update endpoint returned 204 No Content");
      return std::optional<UpdateOffer>{};
    }
    if (!response) {
      return std::unexpected(
          updater_error(fmt::format("error decoding response body: {}", response.error().message)));
    }
    auto doc = platform::json::parse(response->body);
    if (!doc) {
      return std::unexpected(
          updater_error(fmt::format("error decoding response body: {}", doc.error().text())));
    }
    auto read = read_update_feed(*doc);
    // JSON of the wrong shape moves on to the next endpoint, unlike text that is not JSON at all,
    // which has already returned above.
    if (!read) {
      log::error(kLog, fmt::format("failed to deserialize update response: {}", read.error()));
      last_error = updater_error(read.error());
      continue;
    }
    // Forgets failures of earlier endpoints; otherwise the test after the loop would return one of
    // them despite the good feed.
    last_error.reset();
    feed = std::move(*read);
    feed_url = url;
    break;
  }
  if (last_error) return std::unexpected(std::move(*last_error));
  if (!feed)
    return std::unexpected(updater_error("Could not fetch a valid release JSON from the remote"));

  // Comes before the platform lookup, so a feed that is not newer gives no error even if it lacks
  // this platform. At 1.5.0, a feed with 1.5.0 or 1.4.0 offers nothing.
  if (compare_versions(feed->version, updater.current) <= 0) return std::optional<UpdateOffer>{};
  const auto keys = platform_keys(updater);
  for (const auto& key : keys) {
    if (auto entry = feed->entry_for(key)) {
      return std::optional<UpdateOffer>{
          UpdateOffer{updater.current_version, feed->version.to_string(), feed->notes, entry->url,
                      entry->signature, updater, feed_url}};
    }
  }
  return std::unexpected(UpdaterError{
      UpdaterError::Kind::platform_missing,
      fmt::format(
          "None of the fallback platforms `{}` were found in the response `platforms` object",
          keys_list(keys))});
}

FeedOutcome check_self_update_feed(const Updater& updater) {
  auto outcome = check_feed(updater);
  // Only this kind is softened; network and parse failures still reach the caller as errors.
  if (!outcome && outcome.error().kind == UpdaterError::Kind::platform_missing) {
    log::info(kLog, "self-update: feed lists no build for this platform - treating as up to date",
              {{"error", outcome.error().message}});
    return std::optional<UpdateOffer>{};
  }
  return outcome;
}

}  // namespace orvane::self_update
