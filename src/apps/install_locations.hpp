#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "settings_view/settings_view.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::apps {

// Where a new install of the app would go (the registry is not consulted).
std::expected<std::string, std::string> proposed_install_dir(AppState& state,
                                                             std::string_view app_id);

// Makes a folder the default install folder, with "OrvaneLibrary" added under a newly chosen
// one, and creates it. Installed games stay where they are.
std::expected<SettingsView, std::string> set_default_install_dir(AppState& state,
                                                                 std::string_view path);

}  // namespace orvane::apps
