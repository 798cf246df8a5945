#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::http {
class HttpClient;
}

namespace orvane::chat {

// The store API hosts that have a Pellix API, and the Pellix API base URL of each.
inline constexpr std::string_view kStoreProductionHost = "api.orvane.com";
inline constexpr std::string_view kPellixProductionUrl = "https://pellix.orvane.com";
inline constexpr std::string_view kStoreLocalDevHost = "api.orvane.localhost";
inline constexpr std::string_view kPellixLocalDevUrl = "https://pellix.orvane.localhost";

// The Pellix API base URL for the store API base URL: PELLIX__CHAT__API_URL when it is set
// (trimmed, trailing slashes removed), else the endpoint that belongs to the store API's host.
// None: chat is unavailable. The session's bearer goes only over https, or over http to this
// machine: an http override naming another host is refused (none).
std::optional<std::string> chat_api_base_url(std::string_view store_api_base_url);

// The one HTTP client of the chat API, built on first use and shared by every caller.
const platform::http::HttpClient& chat_http_client();

}  // namespace orvane::chat
