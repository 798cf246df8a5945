/*
 * Provides the event name check and the default behaviour of two AppHandle methods, which a host
 * may override.
 */
#include "app/app_handle.hpp"

#include "platform/desktop/notification.hpp"

namespace orvane {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // "tray-changed" passes, while a space, a dot or any non-ASCII byte fails the name.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, std::string> AppHandle::emit_with_receipt(std::string_view event,
                                                              const platform::json::Value& payload,
                                                              std::function<void()> taken) {
  auto sent = emit(event, payload);
  // The callback runs on the calling thread before this returns; a refused event leaves it
  // uncalled, and an empty one is skipped.
  if (sent && taken) taken();
  return sent;
}

std::expected<void, std::string> AppHandle::notify_desktop(std::string_view title,
                                                           std::string_view body) {
  return platform::desktop::post_notification("Orvane Launcher", title, body);
}

}  // namespace orvane
