#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orvane-ipc/channel/params.hpp"

namespace orvane::ipc {

// Exactly one of conversationId and userId non-blank after trimming; the failure text otherwise.
std::expected<void, std::string> validate_chat_target(const ChatTarget& target);
// Not blank after trimming.
std::expected<void, std::string> validate_instance_id(std::string_view id);
// 1 to 20 ASCII digits, nothing else.
std::expected<void, std::string> validate_call_id(std::string_view id);

}  // namespace orvane::ipc
