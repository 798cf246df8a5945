#pragma once

#include <cstdint>
#include <expected>
#include <optional>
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

std::expected<SettingsView, std::string> set_pause_during_gameplay(AppState& state, bool enabled);

// The launch profile or branch chosen for a game (trimmed, not checked against the game's own);
// answers the stored text.
std::expected<std::string, std::string> set_selected_profile(AppState& state,
                                                             const std::string& app_id,
                                                             std::string_view profile_id);
std::optional<std::string> get_selected_profile(AppState& state, std::string_view app_id);
std::expected<std::string, std::string> set_selected_branch(AppState& state,
                                                            const std::string& app_id,
                                                            std::string_view branch);
// The stored branch, else the configured default branch.
std::string get_selected_branch(AppState& state, std::string_view app_id);

// At least 16 KiB/s, or none for unlimited; applied at once to running downloads.
std::expected<SettingsView, std::string> set_bandwidth_cap(
    AppState& state, std::optional<std::uint64_t> bytes_per_sec);

// The UGC cache folder: absolute, and never the root, the home folder or a folder holding the
// launcher's library (clearing it would delete them). Created when missing.
std::expected<SettingsView, std::string> set_ugc_cache_dir(AppState& state, std::string_view path);
// Deletes the UGC cache folder's contents (never following a link out of it) and recreates it.
std::expected<SettingsView, std::string> clear_ugc_cache(AppState& state);

std::expected<SettingsView, std::string> set_steamvr_library(AppState& state, bool enabled);

// The preference commands: notifications, pause during gameplay, per-game profile and branch,
// log level, bandwidth cap, UGC cache, SteamVR library and shortcut switches.
std::span<const commands::Command> preference_commands();

}  // namespace orvane::apps
