/*
 * Collects the stored settings, the resolved paths, the installed apps and the cache size into one
 * flat view, and formats that view as the JSON object for the settings page. The work on disk
 * belongs to build_settings_view; to_json reads the filled fields and can run later without the
 * settings or the launcher state.
 */
#include "settings_view/settings_view.hpp"

#include "launcher-core/settings/folders.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/fs/dir_size.hpp"

namespace orvane {

namespace json = platform::json;

namespace {

// Meant for showing: the conversion is lossy, so text made from a path that is not valid UTF-8 may
// not lead back to the same file.
std::string path_text(const std::filesystem::path& p) {
  return platform::text::to_utf8_lossy(p.native());
}

// An absent number is sent as null, which keeps the member in the object and keeps "unknown" apart
// from a real 0.
json::Value optional_u64(const std::optional<std::uint64_t>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

json::Value SettingsView::to_json() const {
  json::Value v = json::Value::object();
  v.set("default_install_dir", default_install_dir);
  // Starts as an array so that no installed apps gives an empty list, not a missing member.
  json::Value apps = json::Value::array();
  for (const auto& row : installed_apps) apps.push(row.to_json());
  v.set("installed_apps", std::move(apps));
  v.set("settings_file_path", settings_file_path);
  v.set("log_dir", log_dir);
  v.set("ugc_cache_dir", ugc_cache_dir);
  v.set("ugc_cache_size_bytes", optional_u64(ugc_cache_size_bytes));
  v.set("bandwidth_cap_bytes_per_sec", optional_u64(bandwidth_cap_bytes_per_sec));
  v.set("pause_during_gameplay", pause_during_gameplay);
  v.set("steamvr_library", steamvr_library);
  v.set("desktop_shortcuts", desktop_shortcuts);
  v.set("start_menu_shortcuts", start_menu_shortcuts);
  json::Value n = json::Value::object();
  n.set("update_available", notifications.update_available);
  n.set("download_complete", notifications.download_complete);
  v.set("notifications", std::move(n));
  v.set("log_level", log_level);
  v.set("dev_mode", dev_mode);
  v.set("dev_api_base_url", dev_api_base_url ? json::Value(*dev_api_base_url) : json::Value(nullptr));
  return v;
}

SettingsView build_settings_view(const core::Settings& s, const state::LauncherState& state) {
  SettingsView view;
  // If the folder cannot be read or measuring it fails, the size stays unset and goes out as null;
  // the rest of the view is still built.
  if (quarn::metadata_readable(s.ugc_cache_dir)) {
    if (auto size = quarn::dir_size(s.ugc_cache_dir)) view.ugc_cache_size_bytes = *size;
  }
  view.default_install_dir = path_text(s.default_install_dir);
  view.installed_apps = apps::list_installed_apps(state);
  // The settings file and log locations are resolved on each build; they are not fields taken from
  // the settings.
  view.settings_file_path = path_text(core::resolve_settings_path());
  view.log_dir = path_text(core::resolve_log_dir());
  view.ugc_cache_dir = path_text(s.ugc_cache_dir);
  view.bandwidth_cap_bytes_per_sec = s.bandwidth_cap_bytes_per_sec;
  view.pause_during_gameplay = s.pause_during_gameplay;
  view.steamvr_library = s.steamvr_library;
  view.desktop_shortcuts = s.desktop_shortcuts;
  view.start_menu_shortcuts = s.start_menu_shortcuts;
  view.notifications = s.notifications;
  view.log_level = s.log_level;
  view.dev_mode = s.dev_mode;
  view.dev_api_base_url = s.dev_api_base_url;
  return view;
}

}  // namespace orvane
