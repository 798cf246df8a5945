#pragma once

#include <expected>
#include <string>

#include "platform/json/value.hpp"

namespace orvane::shell {

class Host;

// Whether the desktop's notification service can be reached.
bool notifications_available();
// Shows a desktop notification from {title, body}.
std::expected<void, std::string> notify_desktop(Host& host, const platform::json::Value& options);

}  // namespace orvane::shell
