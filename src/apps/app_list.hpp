#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.hpp"
#include "state/launcher_state.hpp"

namespace orvane::apps {

// One row of the installed-apps list.
struct AppListEntry {
  std::string app_id;
  std::string display_name;
  std::string install_dir;
  std::optional<std::string> installed_version;
  std::string installed_at;     // RFC 3339 with "+00:00"
  std::string last_updated_at;  // the same form
  bool exists = false;          // the install folder's metadata can be read
  std::optional<std::uint64_t> size_bytes;

  platform::json::Value to_json() const;
};

// The rows of every registered app in app-id order, with the existence and size of each
// install folder (a walk of each, so this runs off the interface thread).
std::vector<AppListEntry> list_installed_apps(const state::LauncherState& state);

}  // namespace orvane::apps
