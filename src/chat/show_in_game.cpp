#include "chat/show_in_game.hpp"

#include <atomic>

#include "orvane-ipc/channel/params.hpp"
#include "orvane-ipc/channel/validate.hpp"

namespace orvane::chat {

namespace {

std::expected<bool, std::string> check_only(AppHandle&,
                                            const std::optional<std::string>& conversation_id,
                                            const std::optional<std::string>& user_id) {
  if (auto checked = ipc::validate_chat_target({conversation_id, user_id}); !checked) {
    return std::unexpected(checked.error());
  }
  return false;
}

std::atomic<ShowChatInGame> sender{check_only};

}  // namespace

void set_show_chat_in_game(ShowChatInGame next) {
  sender.store(next != nullptr ? next : check_only);
}

std::expected<bool, std::string> show_chat_in_game(
    AppHandle& app, const std::optional<std::string>& conversation_id,
    const std::optional<std::string>& user_id) {
  return sender.load()(app, conversation_id, user_id);
}

}  // namespace orvane::chat
