#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::core {

struct NotificationSettings {
  bool update_available = true;
  bool download_complete = true;

  bool operator==(const NotificationSettings&) const = default;
};

// What the shortcut sync last did with one kind of shortcut of one game.
struct ShortcutChoice {
  enum class Kind { unplaced, placed, deleted };
  Kind kind = Kind::unplaced;
  std::filesystem::path path;  // the placed shortcut; empty unless placed

  bool operator==(const ShortcutChoice&) const = default;
};

struct GameShortcuts {
  ShortcutChoice desktop;
  ShortcutChoice start_menu;

  bool operator==(const GameShortcuts&) const = default;
};

// The launch options the user set for one launch profile of one app.
struct LaunchOverrides {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> working_dir;
  std::optional<std::string> executable;

  bool operator==(const LaunchOverrides&) const = default;
};

// A game the user added from a file on this machine.
struct CustomGame {
  std::string id;
  std::string name;
  std::filesystem::path executable;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  std::map<std::string, std::string> env;

  bool operator==(const CustomGame&) const = default;
};

// A Unity project always admitted on the session channel. Times are Unix seconds.
struct AllowedProject {
  std::string project_path;
  std::optional<std::string> project_name;
  std::string signer;
  std::optional<std::string> image_name;
  std::int64_t added_at = 0;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> last_used_at;

  bool operator==(const AllowedProject&) const = default;
};

// app id -> profile id -> overrides
using LaunchOverridesMap = std::map<std::string, std::map<std::string, LaunchOverrides>>;

// The user's settings, as kept in settings.json. Maps are ordered by key bytes, which is also
// the order they are written in.
struct Settings {
  std::uint32_t schema_version = 2;
  std::filesystem::path default_install_dir;
  std::filesystem::path ugc_cache_dir;
  std::optional<std::uint64_t> bandwidth_cap_bytes_per_sec;
  // The older cap in decimal megabytes per second: read, folded into the bytes cap at load,
  // never written.
  std::optional<std::uint64_t> bandwidth_cap_mb_per_sec;
  bool pause_during_gameplay = false;
  std::map<std::string, std::string> selected_branches;
  std::map<std::string, std::string> selected_profiles;
  LaunchOverridesMap launch_overrides;
  std::vector<CustomGame> custom_games;
  NotificationSettings notifications;
  std::string log_level = "info";
  bool dev_mode = false;
  std::optional<std::string> dev_api_base_url;
  bool session_channel_enabled = true;
  std::vector<AllowedProject> allowed_projects;
  bool steamvr_library = true;
  bool desktop_shortcuts = true;
  bool start_menu_shortcuts = true;
  std::map<std::string, GameShortcuts> game_shortcuts;

  bool operator==(const Settings&) const = default;
};

}  // namespace orvane::core
