#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/app_list.hpp"
#include "launcher-core/settings/settings.hpp"
#include "platform/json/value.hpp"
#include "state/launcher_state.hpp"

namespace orvane {

// What the settings page shows; every settings command answers it after its change.
struct SettingsView {
  std::string default_install_dir;
  std::vector<apps::AppListEntry> installed_apps;
  std::string settings_file_path;
  std::string log_dir;
  std::string ugc_cache_dir;
  std::optional<std::uint64_t> ugc_cache_size_bytes;
  std::optional<std::uint64_t> bandwidth_cap_bytes_per_sec;
  bool pause_during_gameplay = false;
  bool steamvr_library = true;
  bool desktop_shortcuts = true;
  bool start_menu_shortcuts = true;
  core::NotificationSettings notifications;
  std::string log_level;
  bool dev_mode = false;
  std::optional<std::string> dev_api_base_url;

  platform::json::Value to_json() const;
};

// Walks the UGC cache and every install folder for their sizes. The caller holds the settings
// lock, then the installed-apps lock.
SettingsView build_settings_view(const core::Settings& settings, const state::LauncherState& state);

}  // namespace orvane
