#pragma once

#include <expected>
#include <optional>
#include <string>

namespace orvane {
class AppHandle;
}

namespace orvane::chat {

// Asks the attached Pellix client to open the chat at a conversation or a user: true when at
// least one client received it. The session-channel code installs the sender; until then the
// target is checked and nothing is delivered (false).
using ShowChatInGame = std::expected<bool, std::string> (*)(
    AppHandle& app, const std::optional<std::string>& conversation_id,
    const std::optional<std::string>& user_id);
void set_show_chat_in_game(ShowChatInGame sender);
std::expected<bool, std::string> show_chat_in_game(
    AppHandle& app, const std::optional<std::string>& conversation_id,
    const std::optional<std::string>& user_id);

}  // namespace orvane::chat
