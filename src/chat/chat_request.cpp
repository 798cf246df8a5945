/*
 * Sends one catalogue operation to the Pellix API as a GraphQL POST and sorts what comes back into
 * data or a ChatError. chat_request first settles everything that needs no network: the endpoint,
 * the session token, the operation and its variables. send then does the HTTP exchange and reads
 * the reply. Errors found on this side carry no reason; those in the reply's errors list keep the
 * API's code and reason.
 */
#include "chat/chat_request.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "chat/chat_endpoint.hpp"
#include "chat/chat_hub.hpp"
#include "chat/operations.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::chat {

namespace json = platform::json;
namespace http = platform::http;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::chat";
// Outside texts copied into the log are cut to this many bytes.
constexpr std::size_t kLogDetail = 512;

ChatError made(std::string code, std::string message) {
  return {std::move(code), std::nullopt, std::move(message)};
}

// The order of the checks decides the error: transport first, then size, JSON, the errors list,
// the 401 status and last the data.
std::expected<json::Value, ChatError> send(const std::string& base, const std::string& token,
                                           const ChatOperation& op, const ChatVariables& decoded) {
  http::Request request;
  request.method = "POST";
  request.url = base + "/graphql";
  request.headers.push_back({"Authorization", "Bearer " + token, true});
  request.headers.push_back({"Content-Type", "application/json", false});
  // The variables are written from their decoded form, not copied from what the caller passed.
  request.body = chat_request_body(op, write_chat_variables(op, decoded));
  request.max_body = http::kDefaultMaxBody;

  auto response = chat_http_client().send(request);
  // A failure of kind body goes on, because a status had arrived by then; any other kind means
  // there is no answer to judge.
  if (!response && response.error().kind != http::HttpError::Kind::body) {
    log::info(kLog, "chat request did not reach pellix-api",
              {{"op", op.name},
               {"error", platform::text::clip_utf8(response.error().message, kLogDetail)}});
    return std::unexpected(made("UNAVAILABLE", "could not reach Pellix"));
  }
  // A body that did not arrive whole is an unreadable body: the status came.
  const long status = response ? response->status : response.error().status;
  // Tested before parsing so that an oversized reply gets its own log line; the caller sees the
  // same error as for unreadable JSON.
  if (!response && response.error().over_cap) {
    log::warn(kLog, "chat response refused: larger than the limit",
              {{"op", op.name},
               {"status", status},
               {"error", platform::text::clip_utf8(response.error().message, kLogDetail)}});
    return std::unexpected(
        made("UNAVAILABLE", fmt::format("Pellix answered {}", http::status_text(status))));
  }
  // A body that broke off becomes a JsonError carrying the transport's message, so it shares the
  // branch for replies that are not JSON.
  std::expected<json::Value, json::JsonError> parsed =
      response ? json::parse(response->body)
               : std::unexpected(json::JsonError{response.error().message});
  if (!parsed) {
    log::warn(kLog, "chat response was not json",
              {{"op", op.name},
               {"status", status},
               {"error", platform::text::clip_utf8(parsed.error().text(), kLogDetail)}});
    return std::unexpected(
        made("UNAVAILABLE", fmt::format("Pellix answered {}", http::status_text(status))));
  }
  const json::Value& reply = *parsed;
  // Looked at before the status, so a 401 whose body lists errors reports the first one's code
  // instead of the general one below. An empty list does not count as a refusal.
  if (const json::Value* errors = reply.is_object() ? reply.find("errors") : nullptr;
      errors != nullptr && errors->is_array() && errors->size() > 0) {
    ChatError e = build_chat_error((*errors)[0]);
    log::info(kLog, "chat request refused",
              {{"op", op.name},
               {"code", platform::text::clip_utf8(e.code, kLogDetail)},
               {"reason", platform::text::clip_utf8(e.reason.value_or(""), kLogDetail)}});
    return std::unexpected(std::move(e));
  }
  // Reached when a 401 came with JSON but without errors.
  if (status == 401) return std::unexpected(made("UNAUTHENTICATED", "the session was refused"));
  if (const json::Value* data = reply.is_object() ? reply.find("data") : nullptr;
      data != nullptr && !data->is_null()) {
    // Copied out, since the parsed reply ends with this function.
    return *data;
  }
  return std::unexpected(made("OTHER", fmt::format("{}: Pellix returned no data", op.name)));
}

}  // namespace

std::string chat_request_body(const ChatOperation& op, const json::Value& written_variables) {
  json::Value body = json::Value::object();
  body.set("variables", written_variables);
  body.set("query", op.document);
  body.set("operationName", op.name);
  return json::to_compact(body);
}

// The checks run in a fixed order: with no endpoint the answer is UNAVAILABLE even when nobody is
// signed in, and an unknown operation is reported only to a signed-in user.
std::expected<json::Value, ChatError> chat_request(AppState& state, ChatHub* hub,
                                                   const std::string& op_name,
                                                   const json::Value& variables) {
  const std::string store_base = state.api_endpoint.current().base_url;
  const auto base = chat_api_base_url(store_base);
  if (!base) return std::unexpected(made("UNAVAILABLE", "chat is not available on this endpoint"));
  // What lock() returns lives only until the end of this statement, so it is not held during the
  // request.
  const auto token = auth::session_token(*state.session.lock());
  if (!token) return std::unexpected(made("NOT_SIGNED_IN", "sign in to use chat"));
  const ChatOperation* op = find_chat_operation(op_name);
  if (op == nullptr)
    return std::unexpected(made("BAD_USER_INPUT", fmt::format("unknown operation {}", op_name)));
  auto decoded = decode_chat_variables(*op, variables);
  if (!decoded)
    return std::unexpected(
        made("BAD_USER_INPUT", fmt::format("{}: {}", op->name, decoded.error())));

  auto result = send(*base, *token, *op, *decoded);
  // The code may come from a bare 401 or from the errors list; both wake the hub. NOT_SIGNED_IN
  // has returned earlier and wakes nothing. The hub may be null.
  if (!result && result.error().code == "UNAUTHENTICATED" && hub != nullptr)
    hub->reconnect.notify();
  return result;
}

}  // namespace orvane::chat
