#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::chat {

// chat_reconnect, chat_connection_status, chat_watch, chat_set_unread, chat_show_in_game (light)
// and chat_request (a task).
std::span<const commands::Command> chat_commands();

}  // namespace orvane::chat
