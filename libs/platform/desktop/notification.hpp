#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::platform::desktop {

// Shows a desktop notification with a title and a body through the session bus's notification
// service (org.freedesktop.Notifications); fails with the bus's error text when there is none.
std::expected<void, std::string> post_notification(std::string_view app_name,
                                                   std::string_view title, std::string_view body);

}  // namespace orvane::platform::desktop
