#pragma once

#include <expected>
#include <string>

#include "chat/chat_error.hpp"
#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::chat {

struct ChatHub;

// One operation of the catalogue sent to the Pellix API with the signed-in session's token:
// the reply's "data", or a ChatError. A refused session also wakes the hub's reconnect.
std::expected<platform::json::Value, ChatError> chat_request(
    AppState& state, ChatHub* hub, const std::string& op, const platform::json::Value& variables);

// The compact request body: {"variables", "query", "operationName"}.
std::string chat_request_body(const struct ChatOperation& op,
                              const platform::json::Value& written_variables);

}  // namespace orvane::chat
