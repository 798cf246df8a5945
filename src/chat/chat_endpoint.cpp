#include "chat/chat_endpoint.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "config/user_agent.hpp"
#include "platform/http/http_client.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/url/url.hpp"

namespace orvane::chat {

namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::chat";

// http is allowed only to this machine: anything else would carry the bearer in the clear.
bool carries_bearer_safely(std::string_view base) {
  auto parsed = platform::url::parse(base);
  if (!parsed || parsed->scheme != "http") return true;
  return platform::url::is_loopback(*parsed);
}

}  // namespace

std::optional<std::string> chat_api_base_url(std::string_view store_api_base_url) {
  if (const char* raw = std::getenv("PELLIX__CHAT__API_URL");
      raw != nullptr && platform::text::is_valid_utf8(raw)) {
    std::string_view value = platform::text::trim(raw);
    // Slashes and blanks at the end go, however they alternate: a value of only these is unset.
    for (std::size_t before = std::string_view::npos; before != value.size();) {
      before = value.size();
      while (!value.empty() && value.back() == '/') value.remove_suffix(1);
      value = platform::text::trim(value);
    }
    if (!value.empty()) {
      if (!carries_bearer_safely(value)) {
        log::warn(kLog, "PELLIX__CHAT__API_URL is plain http to another machine; chat stays off",
                  {{"url", platform::text::clip_utf8(value, 256)}});
        return std::nullopt;
      }
      return std::string(value);
    }
  }
  auto parsed = platform::url::parse(store_api_base_url);
  if (!parsed || !parsed->host) return std::nullopt;
  const std::string host = platform::text::ascii_lower(*parsed->host);
  if (host == kStoreProductionHost) return std::string(kPellixProductionUrl);
  if (host == kStoreLocalDevHost) return std::string(kPellixLocalDevUrl);
  return std::nullopt;
}

const platform::http::HttpClient& chat_http_client() {
  static const platform::http::HttpClient client = [] {
    platform::http::HttpClient::Options options;
    options.user_agent = config::launcher_user_agent();
    // No overall limit: a head within 30 s, then no gap of more than 30 s.
    options.timeouts = {std::chrono::seconds(10), std::chrono::seconds(30),
                        std::chrono::seconds(30)};
    auto built = platform::http::HttpClient::create(std::move(options));
    if (!built) {
      std::fprintf(stderr, "an http client with default TLS builds\n");
      std::abort();
    }
    return std::move(*built);
  }();
  return client;
}

}  // namespace orvane::chat
