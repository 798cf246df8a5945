#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "orvane-ipc/channel/params.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::calls {

// What answer_call and join_instance did: told a running instance, or started the application.
enum class ForwardResult { sent, launched };

// Answers a call in the running social VR application, or starts it with "--answer-call=<id>".
std::expected<ForwardResult, std::string> answer_call(AppState& state, std::string_view call_id);
// Joins a friend's instance in the running application, or starts it with
// "--join-instance=<id>" (the label is only sent to a running one).
std::expected<ForwardResult, std::string> join_instance(AppState& state,
                                                        std::string_view instance_id,
                                                        std::optional<std::string> label);

// chat/show to every started game (never to a TCP peer); how many accepted it.
std::size_t send_chat_show(AppState& state, const ipc::ChatTarget& target);
// Shows a conversation or a user's chat in the running games: whether one accepted it.
std::expected<bool, std::string> show_chat_in_game(AppState& state,
                                                   std::optional<std::string> conversation_id,
                                                   std::optional<std::string> user_id);

}  // namespace orvane::calls
