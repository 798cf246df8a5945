#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/repo/context.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/value.hpp"

namespace orvane::platform::http {
class TransferLoop;
}

namespace kiv {

// "kiv/1.0.2": every request of the package manager carries it.
std::string kiv_user_agent();

// The client of the package listings: no redirects followed (callers follow them by hand to
// decide which headers go where), http and https only, and the time-outs, low-speed floor and
// listing deadline of `settings`. A client
// that cannot be built is a fault of the installation: it throws std::runtime_error "building the
// HTTP client: ...".
orvane::platform::http::HttpClient new_http_client(const HttpSettings& settings = {});

// The streaming client of archive downloads: bodies go to disk piece by piece, with the same
// user agent, time-outs and low-speed floor, and the download deadline. One loop serves every
// download of an install.
std::expected<std::unique_ptr<orvane::platform::http::TransferLoop>, KivError> new_download_loop(
    const HttpSettings& settings = {});

KivError network_error(std::string_view url, const orvane::platform::http::HttpError& error);
KivError network_error(std::string_view url, std::string_view message);

// The body trimmed of Unicode white space and cut to 300 characters (then "...").
std::string summarize_body(std::string_view text);
// Whether a header value holds only visible ASCII and tabs: the Location values followed and
// the ETags sent back.
bool visible_ascii(std::string_view value);
// The text before the first "?".
std::string url_without_query(std::string_view url);

// One error of a GraphQL answer.
struct GraphQlError {
  std::string message;
  std::optional<orvane::platform::json::Value> extensions;
};
// The error's extensions.code in lower case (ASCII letters only), or none.
std::optional<std::string> graphql_error_code(const GraphQlError& error);
// Whether a GraphQL answer says "unauthenticated" in one of its errors' codes.
bool is_unauthenticated_response(std::string_view text);

std::string hex_encode(std::span<const unsigned char> bytes);
std::string hex_encode(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace kiv
