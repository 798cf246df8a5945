/*
 * Sets up the two HTTP clients from one HttpSettings and holds the small helpers used on requests
 * and replies. The listing client and the download loop share their user agent, connect time-out
 * and low-speed floor but differ in deadline and in how a failed setup is told: the first throws,
 * the second returns a KivError. To recognise an unauthenticated reply,
 * is_unauthenticated_response turns the body into GraphQlError values and lets graphql_error_code
 * read each code.
 */
#include "kiv-core/repo/http_helpers.hpp"

#include <stdexcept>

#include "kiv-core/json/document.hpp"
#include "kiv-core/manifest/package_manifest.hpp"
#include "platform/hash/sha256.hpp"
#include "platform/http/transfer_loop.hpp"
#include "platform/json/parse.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace http = orvane::platform::http;
namespace json = orvane::platform::json;
namespace text = orvane::platform::text;

std::string kiv_user_agent() {
  return "kiv/" + std::string(kKivVersion);
}

http::HttpClient new_http_client(const HttpSettings& settings) {
  http::HttpClient::Options o;
  o.user_agent = kiv_user_agent();
  o.timeouts.connect = settings.connect_timeout;
  // One setting serves twice: as the wait for the reply head and, on the next line, as the longest
  // pause inside a body.
  o.timeouts.head = settings.idle_timeout;
  o.timeouts.idle = settings.idle_timeout;
  o.timeouts.total = settings.listing_deadline;
  o.timeouts.low_speed_bytes = settings.low_speed_bytes;
  o.timeouts.low_speed_window = settings.low_speed_window;
  auto c = http::HttpClient::create(std::move(o));
  if (!c) throw std::runtime_error("building the HTTP client: " + c.error().message);
  return std::move(*c);
}

std::expected<std::unique_ptr<http::TransferLoop>, KivError> new_download_loop(
    const HttpSettings& settings) {
  http::TransferLoop::Options o;
  o.user_agent = kiv_user_agent();
  o.connect_timeout = settings.connect_timeout;
  o.read_timeout = settings.idle_timeout;
  o.low_speed_bytes = settings.low_speed_bytes;
  o.low_speed_window = settings.low_speed_window;
  o.total_timeout = settings.download_deadline;
  auto loop = http::TransferLoop::create(std::move(o));
  // No request exists yet, so the error carries an empty URL.
  if (!loop) return std::unexpected(KivError::Network{"", loop.error().message});
  return std::move(*loop);
}

KivError network_error(std::string_view url, const http::HttpError& error) {
  return KivError::Network{std::string(url), error.message};
}

KivError network_error(std::string_view url, std::string_view message) {
  return KivError::Network{std::string(url), std::string(message)};
}

std::string summarize_body(std::string_view body) {
  const std::string_view t = text::trim(body);
  std::size_t chars = 0, at = 0;
  while (at < t.size()) {
    // Tested before a further character is taken: a text of exactly 300 characters leaves the loop
    // and is returned whole, while one of 301 gives its first 300 and "...".
    if (chars == 300) return std::string(t.substr(0, at)) + "...";
    std::size_t len = text::valid_sequence_length(t.substr(at));
    // A byte that starts no valid sequence counts as one character, so the loop moves on through
    // bodies that are not UTF-8, and a cut never splits a valid character.
    at += len == 0 ? 1 : len;
    ++chars;
  }
  return std::string(t);
}

bool visible_ascii(std::string_view value) {
  for (const unsigned char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  }
  return true;
}

std::string url_without_query(std::string_view url) {
  // Without a "?" find gives npos, and substr then takes the whole text.
  return std::string(url.substr(0, url.find('?')));
}

std::optional<std::string> graphql_error_code(const GraphQlError& error) {
  if (!error.extensions || !error.extensions->is_object()) return std::nullopt;
  const json::Value* code = error.extensions->find("code");
  if (code == nullptr || !code->is_string()) return std::nullopt;
  std::string out = code->as_string();
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The errors are all read before a code is compared, so one malformed element makes the answer
// false even when an earlier element says "unauthenticated". A body that is not JSON, or has no
// "errors" array, is false as well.
bool is_unauthenticated_response(std::string_view body) {
  auto doc = parse_document(body, json::kDefaultMaxValues);
  if (!doc || !doc->is_object()) return false;
  const json::Value folded = fold_duplicates(*doc);
  const json::Value* errors = folded.find("errors");
  if (errors == nullptr || !errors->is_array()) return false;
  std::vector<GraphQlError> list;
  for (const auto& e : errors->items()) {
    // Each element must read as a GraphQL error: a string message, an optional object.
    if (!e.is_object()) return false;
    const json::Value* m = e.find("message");
    if (m == nullptr || !m->is_string()) return false;
    GraphQlError g{m->as_string(), std::nullopt};
    if (const json::Value* x = e.find("extensions"); x != nullptr && !x->is_null()) {
      if (!x->is_object()) return false;
      g.extensions = *x;
    }
    list.push_back(std::move(g));
  }
  for (const auto& g : list) {
    if (graphql_error_code(g) == "unauthenticated") return true;
  }
  return false;
}

std::string hex_encode(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high half goes first: 0xAF gives "af".
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = orvane::platform::hash::Sha256::hash(bytes);
  return hex_encode(std::span<const unsigned char>(digest.data(), digest.size()));
}

}  // namespace kiv
