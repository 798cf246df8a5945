#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::xdg {

// The user's list of default applications: $XDG_CONFIG_HOME/mimeapps.list, or
// ~/.config/mimeapps.list; none without an absolute one and an absolute HOME.
std::optional<std::filesystem::path> mime_apps_list();

// Takes `entry` out of what the user's list names for `mime` (as its default and among its added
// associations), leaving every other line as it was. Gives whether the list changed; a missing
// list is left missing.
std::expected<bool, std::string> forget_mime_application(std::string_view mime,
                                                         std::string_view entry);

}  // namespace orvane::platform::xdg
