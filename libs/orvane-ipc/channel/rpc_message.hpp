#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"

namespace orvane::ipc {

struct RpcError {
  std::int32_t code = 0;
  std::string message;
};

// A reply: exactly one of result and error is set. Written as jsonrpc, id, result or error.
struct Response {
  platform::json::Value id;  // a number or a string; null for a frame whose id was not usable
  std::optional<platform::json::Value> result;
  std::optional<RpcError> error;
};

// A message without id; params is always written (an object for every notification sent).
struct Notification {
  std::string method;
  platform::json::Value params = platform::json::Value::object();
};

// "Invalid Request: missing method" for the standard codes; the detail alone for the launcher's
// own ("error" when it is empty).
std::string jsonrpc_error_message(std::int32_t code, std::string_view detail);

// Compact JSON of the reply. Never fails: a reply that cannot be written (text that is not
// UTF-8) becomes the fixed internal-error reply for its id.
std::string serialize_response(const Response& response);
// Compact JSON of the notification, or why it cannot be written.
std::expected<std::string, std::string> serialize_notification(const Notification& notification);

Response error_response(platform::json::Value id, std::int32_t code, std::string_view detail);
std::string error_reply(platform::json::Value id, std::int32_t code, std::string_view detail);
std::string invalid_request_reply(platform::json::Value id, std::string_view detail);
std::string result_reply(platform::json::Value id, platform::json::Value result);
// The same for a result already written as compact JSON (a fixed reply built once).
std::string written_result_reply(const platform::json::Value& id, std::string_view result_json);

}  // namespace orvane::ipc
