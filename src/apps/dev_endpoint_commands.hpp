#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "commands/command_table.hpp"
#include "settings_view/settings_view.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::apps {

// Turns developer mode on or off and saves it. The endpoint override stays as it is.
std::expected<SettingsView, std::string> set_dev_mode(AppState& state, bool enabled);

// Sets (a URL) or clears (none) the developer endpoint override, only in developer mode. While
// nobody is signed in the live endpoint switches at once; otherwise at the next start.
std::expected<SettingsView, std::string> set_dev_endpoint(
    AppState& state, const std::optional<std::string>& base_url);

// set_dev_mode {enabled}, set_dev_endpoint {baseUrl}.
std::span<const commands::Command> dev_endpoint_commands();

}  // namespace orvane::apps
