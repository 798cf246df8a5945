#pragma once

#include <cstdint>
#include <string>

namespace orvane {
class AppHandle;
}

namespace orvane::chat {

// "Orvane Launcher", "Orvane Launcher - 1 unread message", "Orvane Launcher - N unread messages".
std::string unread_window_title(std::uint32_t count);

// Shows the unread count in the main window's title and on the launcher entry's badge (no badge
// for 0). A missing window is skipped; failures never reach the caller.
void update_unread_indicator(AppHandle& app, std::uint32_t count);

}  // namespace orvane::chat
