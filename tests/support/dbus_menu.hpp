#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::testing {

// The process id of the owner of a name on the session bus.
std::optional<int> bus_name_owner_pid(std::string_view name);

// Clicks an item of the tray menu the application at `bus_name` exports (the dbusmenu of its
// StatusNotifier item), found by its label. False when no such item exists.
bool click_tray_item(std::string_view bus_name, std::string_view label);

}  // namespace orvane::testing
