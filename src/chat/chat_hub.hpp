#pragma once

#include <mutex>

#include "chat/connection_status.hpp"
#include "chat/wake_notifier.hpp"
#include "chat/watch_cell.hpp"

namespace orvane {
class AppHandle;
}

namespace orvane::chat {

// What the interface, the chat request command and the realtime stream share: the conversation
// the interface has open, the state of the realtime connection and the wake-up that makes the
// connection start over. Created once at setup and placed in the managed state.
struct ChatHub {
  WatchCell watched;
  ChatConnectionStatus status_copy() const;
  WakeNotifier reconnect;

 private:
  friend bool set_chat_connection_status(AppHandle& app, ChatHub& hub, ChatConnectionStatus next);
  mutable std::mutex status_mutex_;
  ChatConnectionStatus status_ = ChatConnectionStatus::disabled();
};

// Stores a new status; when it differs from the stored one, logs it and sends chat-connection.
// True when it changed.
bool set_chat_connection_status(AppHandle& app, ChatHub& hub, ChatConnectionStatus next);

// Wakes the hub's reconnect when the hub is in the application's managed state.
void wake_chat_hub(AppHandle& app);

}  // namespace orvane::chat
