/*
 * Turns a GraphQL operation or a REST GET into one HTTP exchange and sorts what goes wrong into
 * the kinds of ApiError. A caller builds a client with new_api_client or api_client_from_state,
 * then passes it to graphql or get_json with a reader that fills the caller's own record from the
 * parsed reply. Both calls check the connection before they build a request that carries the
 * token, send once, judge the status, and then parse the JSON and hand it on; graphql also checks
 * the envelope and its error list. The timeouts are shared by the whole process and copied under a
 * lock when a client is built.
 */
#include "api/api_client.hpp"

#include <mutex>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "config/app_config.hpp"
#include "config/user_agent.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/serialize.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/rfc3339.hpp"

namespace orvane::api {

namespace json = platform::json;
namespace http = platform::http;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::api";

// The store API's replies are small JSON documents; this is far above any real one.
constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;
// The most values a reply may hold. The largest real ones (a page of the catalogue, the
// conversations with their last messages) hold some ten thousand; a reply of more is refused
// like one the launcher cannot decode, before its tree costs more than some 30 MiB.
constexpr std::size_t kMaxReplyValues = std::size_t{1} << 18;

// Guards g_timeouts, which is copied in and out whole so that no reader sees it half changed.
std::mutex g_timeouts_mutex;
http::Timeouts g_timeouts;

// The body trimmed and cut to its first 200 characters.
std::string excerpt(std::string_view body) {
  // The cut counts characters, not bytes, so a multi-byte character is kept whole or left out. A
  // byte that starts no valid sequence counts as one character, which keeps the loop moving, and
  // the lossy conversion makes the result valid UTF-8.
  const std::string_view t = platform::text::trim(body);
  std::size_t i = 0;
  for (int chars = 0; i < t.size() && chars < 200; ++chars) {
    const std::size_t n = platform::text::valid_sequence_length(t.substr(i));
    i += n == 0 ? 1 : n;
  }
  return platform::text::to_utf8_lossy(t.substr(0, i));
}

// The bearer token goes only over TLS, or to this machine.
std::optional<ApiError> refuse_insecure(const ApiClient& client, std::string_view url, std::string_view label) {
  // A client without a token may use any URL, since it has no credential to send. Nullopt means go
  // ahead, so the check must come before the request is sent.
  if (!client.token() || url.starts_with("https://") || http::is_loopback_url(url)) return std::nullopt;
  return ApiError::other(fmt::format("{}: refusing to send the session over an unencrypted connection to {}", label,
                                     http::origin_of(url).value_or(std::string(url))));
}

http::Request request_for(const ApiClient& client, std::string method, std::string url) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.max_body = kMaxReplyBytes;
  if (client.token()) r.headers.push_back({"Authorization", "Bearer " + *client.token(), true});
  return r;
}

// An error record: message required; locations, path and extensions of their types when given.
bool valid_error_record(const json::Value& e) {
  if (!e.is_object()) return false;
  const json::Value* message = e.find("message");
  if (message == nullptr || !message->is_string()) return false;
  // For the three optional members null counts the same as missing; for message it does not.
  if (const json::Value* loc = e.find("locations"); loc != nullptr && !loc->is_null()) {
    if (!loc->is_array()) return false;
    for (const auto& l : loc->items()) {
      if (!l.is_object()) return false;
      const json::Value* line = l.find("line");
      const json::Value* column = l.find("column");
      // Both positions must be present and unsigned, so a line of -1 or "3" fails the whole
      // record.
      if (line == nullptr || column == nullptr || line->kind() != json::Value::Kind::unsigned_integer ||
          column->kind() != json::Value::Kind::unsigned_integer) {
        return false;
      }
    }
  }
  if (const json::Value* path = e.find("path"); path != nullptr && !path->is_null()) {
    if (!path->is_array()) return false;
    for (const auto& p : path->items()) {
      // A path mixes member names and list indexes, as in ["items", 0, "id"].
      if (!p.is_string() && p.kind() != json::Value::Kind::unsigned_integer && p.kind() != json::Value::Kind::integer) {
        return false;
      }
    }
  }
  if (const json::Value* ext = e.find("extensions"); ext != nullptr && !ext->is_null() && !ext->is_object()) {
    return false;
  }
  return true;
}

ApiError undecodable(std::string_view label, std::string_view why) {
  return ApiError::other(fmt::format("{}: could not decode the response: {}", label, why));
}

// Gives nullopt when extensions is missing or no object, or when the value is missing or no
// string, so callers can compare the result or use value_or without checking the shape first.
std::optional<std::string> extension_text(const json::Value& error, std::string_view key) {
  const json::Value* ext = error.find("extensions");
  if (ext == nullptr || !ext->is_object()) return std::nullopt;
  const json::Value* v = ext->find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

}  // namespace

// Reaches the clients built afterwards, since new_api_client reads the timeouts once, at creation.
void ApiClient::set_timeouts_for_tests(const http::Timeouts& timeouts) {
  std::lock_guard lock(g_timeouts_mutex);
  g_timeouts = timeouts;
}

http::Timeouts ApiClient::timeouts() {
  std::lock_guard lock(g_timeouts_mutex);
  return g_timeouts;
}

// Trailing slashes are removed because the paths added later start with one: a base ending in
// "/v1//" becomes one ending in "/v1", and graphql then posts to "/v1/graphql".
std::expected<ApiClient, std::string> new_api_client(std::string_view base_url, std::optional<std::string> token) {
  auto h = http::HttpClient::create({config::launcher_user_agent(), ApiClient::timeouts()});
  if (!h) return std::unexpected(std::string("failed to build http client"));
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return ApiClient(std::string(base_url), std::move(token), std::move(*h));
}

std::expected<ApiClient, std::string> api_client_from_state(const AppState& state, std::optional<std::string> token) {
  // A copy of the address, so the loopback check below and the client use the same one even if the
  // endpoint is replaced in between.
  const std::string base = state.api_endpoint.current().base_url;
  // The developer placeholder session is no credential of any real server.
  if (token && *token == state.config.dev_session_token && !http::is_loopback_url(base)) {
    return std::unexpected(std::string("the developer placeholder session is only sent to an API on this machine"));
  }
  return new_api_client(base, std::move(token));
}

ApiError transport_error(std::string_view label, std::string_view message) {
  return ApiError::unreachable(fmt::format("{}: {}", label, message));
}

ApiError classify_http_status(long status, std::string_view body) {
  if (status == 401) return ApiError::unauthorized();
  if (status == 403) {
    // The two markers are looked for in the whole body, not in the excerpt, so one past the 200th
    // character still counts. Each becomes the exact reason, while other 403 replies give their
    // excerpt.
    if (body.find("account_banned") != std::string_view::npos) return ApiError::forbidden("account_banned");
    if (body.find("account_deleted") != std::string_view::npos) return ApiError::forbidden("account_deleted");
    std::string reason = excerpt(body);
    // A blank body trims to nothing, so a fixed word stands in as the reason.
    return ApiError::forbidden(reason.empty() ? "forbidden" : std::move(reason));
  }
  std::string message = fmt::format("{}: {}", http::status_text(status), excerpt(body));
  // A 503 becomes unreachable, the same kind as a failed connection, while a 404 becomes other.
  if (status >= 500 && status <= 599) return ApiError::unreachable(std::move(message));
  return ApiError::other(std::move(message));
}

std::optional<std::string> extension_code(const json::Value& error) { return extension_text(error, "code"); }
std::optional<std::string> extension_reason(const json::Value& error) { return extension_text(error, "reason"); }

// One pass per code makes the code decide, not the position in the list: for FORBIDDEN followed by
// UNAUTHENTICATED the result is unauthorized. The records must have passed valid_error_record,
// because the message is dereferenced here without a check.
ApiError classify_graphql_errors(const json::Value& errors, std::string_view label) {
  for (const auto& e : errors.items()) {
    if (extension_code(e) == "UNAUTHENTICATED") return ApiError::unauthorized();
  }
  for (const auto& e : errors.items()) {
    if (extension_code(e) == "FORBIDDEN") return ApiError::forbidden(extension_reason(e).value_or("forbidden"));
  }
  for (const auto& e : errors.items()) {
    if (extension_code(e) == "SERVICE_UNAVAILABLE") {
      return ApiError::unreachable(fmt::format("{}: {} ({})", label, e.find("message")->as_string(),
                                               extension_reason(e).value_or("service_unavailable")));
    }
  }
  // No record had one of the three codes, so the first one speaks for the list; this is why the
  // list must not be empty.
  const json::Value& first = errors[0];
  return ApiError::graphql(first.find("message")->as_string(), extension_reason(first));
}

std::expected<void, ApiError> graphql(const ApiClient& client, std::string_view label, std::string_view document,
                                      std::string_view operation_name, const json::Value& variables,
                                      const DataReader& read_data) {
  const std::string url = client.base_url() + "/graphql";
  log::info(kLog, "POST /graphql", {{"url", url}, {"op", label}});
  if (auto refused = refuse_insecure(client, url, label)) return std::unexpected(std::move(*refused));

  json::Value body = json::Value::object();
  body.set("variables", variables);
  body.set("query", std::string(document));
  body.set("operationName", std::string(operation_name));
  http::Request request = request_for(client, "POST", url);
  request.headers.push_back({"Content-Type", "application/json", false});
  request.body = json::to_compact(body);

  auto reply = client.http().send(request);
  if (!reply) {
    // A body error still carries the reply's status, which is logged and judged below. The other
    // kinds are reported as the API being unreachable.
    if (reply.error().kind != http::HttpError::Kind::body) return std::unexpected(transport_error(label, reply.error().message));
    log::info(kLog, "POST /graphql response", {{"url", url}, {"op", label}, {"status", reply.error().status}});
    // A failing status outranks the unreadable body. With no text to quote, a 403 here gives the
    // reason "forbidden", and the account markers cannot be found.
    if (reply.error().status < 200 || reply.error().status > 299) {
      return std::unexpected(classify_http_status(reply.error().status, ""));
    }
    return std::unexpected(undecodable(label, reply.error().message));
  }
  log::info(kLog, "POST /graphql response", {{"url", url}, {"op", label}, {"status", reply->status}});
  if (reply->status < 200 || reply->status > 299) return std::unexpected(classify_http_status(reply->status, reply->body));

  auto envelope = json::parse(reply->body, {.max_values = kMaxReplyValues});
  if (!envelope) return std::unexpected(undecodable(label, envelope.error().text()));
  if (!envelope->is_object()) return std::unexpected(undecodable(label, json::invalid_type(*envelope, "struct Response").text()));
  // The reply's own extensions are not read, but an envelope member of the wrong type still
  // makes the reply one we cannot decode.
  if (const json::Value* ext = envelope->find("extensions");
      ext != nullptr && !ext->is_null() && !ext->is_object()) {
    return std::unexpected(undecodable(label, json::invalid_type(*ext, "a map").text()));
  }
  const json::Value* errors = envelope->find("errors");
  if (errors != nullptr && !errors->is_null()) {
    if (!errors->is_array()) return std::unexpected(undecodable(label, json::invalid_type(*errors, "a sequence").text()));
    // Every record is checked before any is classified, since classify_graphql_errors relies on
    // each having a string message.
    for (const auto& e : errors->items()) {
      if (!valid_error_record(e)) return std::unexpected(undecodable(label, "an error record of the wrong shape"));
    }
  }
  const json::Value* data = envelope->find("data");
  // Null data counts as missing, so a refused operation with null data goes on to its errors
  // without calling the reader.
  const bool has_data = data != nullptr && !data->is_null();
  if (has_data) {
    // Data is read before the errors are classified. A reply holding both can therefore fill the
    // caller's record although the call returns an error, and data the reader rejects is reported
    // as undecodable whatever the errors say.
    if (auto read = read_data(*data); !read) return std::unexpected(undecodable(label, read.error().text()));
  }
  // An empty error list counts as no errors, which also keeps the classifier's need for a first
  // record.
  if (errors != nullptr && errors->is_array() && errors->size() > 0) {
    return std::unexpected(classify_graphql_errors(*errors, label));
  }
  if (!has_data) return std::unexpected(ApiError::other(fmt::format("{}: the api returned no data", label)));
  return {};
}

std::expected<void, ApiError> get_json(const ApiClient& client, std::string_view route, std::string_view label,
                                       std::optional<std::string_view> cache_control, const DataReader& read_reply) {
  // The route must start with a slash, because the base URL has lost its own.
  const std::string url = client.base_url() + std::string(route);
  if (auto refused = refuse_insecure(client, url, label)) return std::unexpected(std::move(*refused));
  http::Request request = request_for(client, "GET", url);
  if (cache_control) request.headers.push_back({"Cache-Control", std::string(*cache_control), false});
  auto reply = client.http().send(request);
  if (!reply) {
    if (reply.error().kind != http::HttpError::Kind::body) return std::unexpected(transport_error(label, reply.error().message));
    if (reply.error().status < 200 || reply.error().status > 299) {
      return std::unexpected(classify_http_status(reply.error().status, ""));
    }
    return std::unexpected(undecodable(label, reply.error().message));
  }
  if (reply->status < 200 || reply->status > 299) return std::unexpected(classify_http_status(reply->status, reply->body));
  auto parsed = json::parse(reply->body, {.max_values = kMaxReplyValues});
  if (!parsed) return std::unexpected(undecodable(label, parsed.error().text()));
  // The root value goes straight to the reader, even when it is null or a list: there is no
  // envelope here, so the reader alone judges the shape.
  if (auto read = read_reply(*parsed); !read) return std::unexpected(undecodable(label, read.error().text()));
  return {};
}

// A text that does not parse fails the call with kind other, quoting the text and the parser's
// reason; no default expiry is put in its place.
std::expected<std::int64_t, ApiError> parse_expires_at(std::string_view label, std::string_view text) {
  auto t = platform::time::parse_rfc3339(text);
  if (!t) return std::unexpected(ApiError::other(fmt::format("{}: unreadable expires_at {}: {}", label, text, t.error())));
  return t->seconds;
}

}  // namespace orvane::api
