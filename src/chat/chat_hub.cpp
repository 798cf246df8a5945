/*
 * Keeps the realtime connection's status under a mutex, announces its changes to the log and the
 * webview, and passes wake-ups to the reconnect notifier.
 */
#include "chat/chat_hub.hpp"

#include "app/app_handle.hpp"
#include "platform/log/log.hpp"

namespace orvane::chat {

namespace log = platform::log;

namespace {
constexpr std::string_view kLog = "orvane::chat";
}

ChatConnectionStatus ChatHub::status_copy() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

bool set_chat_connection_status(AppHandle& app, ChatHub& hub, ChatConnectionStatus next) {
  {
    // The lock covers only the compare and the store, so logging and emitting run without it.
    std::lock_guard lock(hub.status_mutex_);
    // Disconnected with another detail counts as a change.
    if (hub.status_ == next) return false;
    hub.status_ = next;
  }
  if (const auto* lost = std::get_if<ChatConnectionStatus::Disconnected>(&next.value)) {
    log::info(kLog, "chat socket lost", {{"detail", lost->detail}});
  } else {
    log::info(kLog, "chat socket", {{"status", next.name()}});
  }
  // A failed emit is only logged: the new status stays stored.
  if (auto sent = app.emit("chat-connection", next.to_json()); !sent) {
    log::debug(kLog, "could not tell the webview the chat socket changed",
               {{"error", sent.error()}});
  }
  return true;
}

void wake_chat_hub(AppHandle& app) {
  if (auto hub = app.managed().try_get<ChatHub>()) hub->reconnect.notify();
}

}  // namespace orvane::chat
