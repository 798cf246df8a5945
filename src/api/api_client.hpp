#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_error.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::api {

// One client of the store API for one call: the base URL, the session's bearer token when the
// call is made for the session, and an HTTP client of its own. Nothing is kept between calls
// and nothing is retried.
class ApiClient {
 public:
  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& token() const { return token_; }
  const platform::http::HttpClient& http() const { return http_; }

  // The timing rules of every call; tests shorten them.
  static void set_timeouts_for_tests(const platform::http::Timeouts& timeouts);
  static platform::http::Timeouts timeouts();

 private:
  friend std::expected<ApiClient, std::string> new_api_client(std::string_view, std::optional<std::string>);
  ApiClient(std::string base, std::optional<std::string> token, platform::http::HttpClient http)
      : base_url_(std::move(base)), token_(std::move(token)), http_(std::move(http)) {}

  std::string base_url_;
  std::optional<std::string> token_;
  platform::http::HttpClient http_;
};

std::expected<ApiClient, std::string> new_api_client(std::string_view base_url, std::optional<std::string> token);
// A client for the live endpoint of the running launcher.
std::expected<ApiClient, std::string> api_client_from_state(const AppState& state, std::optional<std::string> token);

// Fills the caller's record from the reply's data.
using DataReader = std::function<std::expected<void, platform::json::JsonError>(const platform::json::Value&)>;

// A named GraphQL operation. `variables` is null for an operation without any.
std::expected<void, ApiError> graphql(const ApiClient& client, std::string_view label, std::string_view document,
                                      std::string_view operation_name, const platform::json::Value& variables,
                                      const DataReader& read_data);

// A REST GET of a route under the base URL, its reply read by `read_reply`.
std::expected<void, ApiError> get_json(const ApiClient& client, std::string_view route, std::string_view label,
                                       std::optional<std::string_view> cache_control, const DataReader& read_reply);

ApiError classify_http_status(long status, std::string_view body);
// `errors` is a non-empty JSON list of error records.
ApiError classify_graphql_errors(const platform::json::Value& errors, std::string_view label);
std::optional<std::string> extension_code(const platform::json::Value& error);
std::optional<std::string> extension_reason(const platform::json::Value& error);
ApiError transport_error(std::string_view label, std::string_view message);
std::expected<std::int64_t, ApiError> parse_expires_at(std::string_view label, std::string_view text);

}  // namespace orvane::api
