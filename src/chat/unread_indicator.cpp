#include "chat/unread_indicator.hpp"

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "platform/log/log.hpp"

namespace orvane::chat {

std::string unread_window_title(std::uint32_t count) {
  if (count == 0) return "Orvane Launcher";
  if (count == 1) return "Orvane Launcher - 1 unread message";
  return fmt::format("Orvane Launcher - {} unread messages", count);
}

void update_unread_indicator(AppHandle& app, std::uint32_t count) {
  if (app.has_main_window())
    static_cast<void>(app.set_main_window_title(unread_window_title(count)));
  if (!app.has_main_window()) return;
  const std::optional<std::uint64_t> badge =
      count == 0 ? std::nullopt : std::optional<std::uint64_t>(count);
  if (auto set = app.set_main_window_badge(badge); !set) {
    platform::log::debug("orvane::chat", "could not set the dock badge", {{"error", set.error()}});
  }
}

}  // namespace orvane::chat
