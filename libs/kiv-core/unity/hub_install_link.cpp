/*
 * Asks the release service for one editor version and turns the short revision in its reply into a
 * link that Unity Hub can open. The version is checked before it goes into the request URL, and
 * the revision must be hexadecimal before it goes into the link. A bad version, a network failure
 * and an unknown version all end as none, so the caller cannot tell them apart.
 */
#include "kiv-core/unity/hub_install_link.hpp"

#include <fmt/format.h>

#include "kiv-core/unity/unity_editors.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/parse.hpp"
#include "platform/text/ascii.hpp"

namespace kiv {

namespace json = orvane::platform::json;
namespace http = orvane::platform::http;

namespace {

using orvane::platform::text::is_ascii_alpha;
using orvane::platform::text::is_ascii_digit;
using orvane::platform::text::is_ascii_hex;

// A member that must be a string, null or missing; anything else does not fit the reply.
bool optional_text(const json::Value& object, std::string_view key,
                   std::optional<std::string>& out) {
  const json::Value* v = object.find(key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->as_string();
  return true;
}

}  // namespace

// "6000.5.9f1" splits into "6000", "5" and "9f1", and the "f" makes it pass. "2022.3.10" fails
// because its third part has no letter, "6000.5" because it has only two parts.
bool is_hub_link_version(std::string_view version) {
  for (char c : version) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '.') return false;
  }
  std::size_t part = 0, start = 0;
  std::string_view third;
  while (true) {
    const auto dot = version.find('.', start);
    const auto piece = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part == 2) third = piece;
    ++part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (part < 3) return false;
  for (char c : third) {
    if (is_ascii_alpha(c)) return true;
  }
  return false;
}

std::optional<std::string> hub_install_link(std::string_view version, std::string_view service) {
  if (!is_hub_link_version(version)) return std::nullopt;
  http::HttpClient::Options options;
  options.user_agent = std::string(kHubLinkUserAgent);
  options.timeouts.connect = std::chrono::seconds(10);
  options.timeouts.head = std::chrono::seconds(20);
  options.timeouts.idle = std::chrono::seconds(20);
  // A reply that trickles in never outlasts the 20 s the screen waits for a link.
  options.timeouts.total = std::chrono::seconds(20);
  auto client = http::HttpClient::create(std::move(options));
  if (!client) return std::nullopt;
  http::Request request;
  // The version goes in without URL escaping, which holds only because the check above leaves just
  // letters, digits and dots.
  request.url =
      fmt::format("{}/unity/editor/release/v1/releases?version={}&limit=1", service, version);
  auto reply = client->send(request);
  if (!reply || (reply->status >= 400 && reply->status <= 599)) return std::nullopt;
  auto body = json::parse(reply->body);
  if (!body || !body->is_object()) return std::nullopt;
  const json::Value* results = body->find("results");
  if (results == nullptr || !results->is_array()) return std::nullopt;
  std::optional<std::string> revision;
  bool found = false;
  // The loop runs on after a match, so one malformed release anywhere refuses the whole reply. The
  // first release with the exact version supplies the revision.
  for (const auto& release : results->items()) {
    if (!release.is_object()) return std::nullopt;
    std::optional<std::string> v, rev;
    if (!optional_text(release, "version", v) || !optional_text(release, "shortRevision", rev))
      return std::nullopt;
    if (!found && v && *v == version) {
      found = true;
      revision = rev;
    }
  }
  // The empty case needs its own test, since the hexadecimal loop below would let an empty text
  // through.
  if (!found || !revision || revision->empty()) return std::nullopt;
  for (char c : *revision) {
    if (!is_ascii_hex(c)) return std::nullopt;
  }
  return format_hub_install_link(version, *revision);
}

}  // namespace kiv
