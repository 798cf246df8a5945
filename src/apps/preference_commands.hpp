#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "settings_view/settings_view.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::apps {

// Stores both notification switches.
std::expected<SettingsView, std::string> set_notification_settings(AppState& state,
                                                                   bool update_available,
                                                                   bool download_complete);

// Replaces the live log filter, then stores the level ("error" to "trace", any case and blanks).
std::expected<SettingsView, std::string> set_log_level(AppState& state, std::string_view level);

// set_notification_settings {updateAvailable, downloadComplete}, set_log_level {level}.
std::span<const commands::Command> preference_commands();

}  // namespace orvane::apps
