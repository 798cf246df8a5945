#pragma once

#include <optional>
#include <string>

#include "platform/json/value.hpp"

namespace orvane::chat {

// The error of chat_request: a code the interface turns into its own text, the Pellix API's
// reason when it gave one, and a message.
struct ChatError {
  std::string code;
  std::optional<std::string> reason;
  std::string message;

  // {"code", "reason" (null when absent), "message"}
  platform::json::Value to_json() const;
  bool operator==(const ChatError&) const = default;
};

// The ChatError of the first GraphQL error of a reply.
ChatError build_chat_error(const platform::json::Value& first_error);

}  // namespace orvane::chat
