/*
 * Turns a GraphQL error object into a ChatError, and a ChatError into the JSON the interface
 * receives.
 */
#include "chat/chat_error.hpp"

namespace orvane::chat {

namespace json = platform::json;

json::Value ChatError::to_json() const {
  json::Value out = json::Value::object();
  out.set("code", code);
  out.set("reason", reason ? json::Value(*reason) : json::Value(nullptr));
  out.set("message", message);
  return out;
}

// Starts from defaults and replaces a field only when the reply holds a string for it. For example
// {"message": "x", "extensions": {"code": 5}} gives code OTHER, no reason and message "x".
ChatError build_chat_error(const json::Value& first_error) {
  ChatError out{"OTHER", std::nullopt, "the request was refused"};
  if (!first_error.is_object()) return out;
  if (const json::Value* ext = first_error.find("extensions"); ext != nullptr && ext->is_object()) {
    if (const json::Value* code = ext->find("code"); code != nullptr && code->is_string())
      out.code = code->as_string();
    if (const json::Value* reason = ext->find("reason"); reason != nullptr && reason->is_string()) {
      out.reason = reason->as_string();
    }
  }
  if (const json::Value* message = first_error.find("message");
      message != nullptr && message->is_string()) {
    out.message = message->as_string();
  }
  return out;
}

}  // namespace orvane::chat
