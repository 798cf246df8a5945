#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.hpp"

namespace kiv {
struct Config;
}

namespace orvane::kiv {

// The launcher's package-manager preferences: the member "launcher" of the kiv home
// config.json. The Unity Accelerator preferences ride along in `accelerator` as they were read.
struct LauncherPrefs {
  std::optional<std::string> projects_dir;
  bool prerelease = false;
  std::vector<std::string> projects;  // most recently used first
  bool setup_complete = false;
  std::optional<std::string> dev_registry_url;
  // Null: not present, so the Accelerator tooling's own defaults apply.
  platform::json::Value accelerator;
};

// The section as read: a missing section is the defaults; a member of the wrong type takes its
// default alone (with a warning in the log), so one bad value never costs the projects list.
LauncherPrefs load_launcher_prefs(const ::kiv::Config& config);
// The first member of the section that does not read as its type ("launcher.prerelease is not
// a boolean"), or none: for callers that must not save defaults over a value they cannot read.
std::optional<std::string> launcher_prefs_problem(const ::kiv::Config& config);
platform::json::Value launcher_prefs_to_json(const LauncherPrefs& prefs);
// Puts the preferences in as "launcher", where that member stood or at the end.
void store_launcher_prefs(const LauncherPrefs& prefs, ::kiv::Config& config);
// Reads config.json again, replaces only "launcher" and saves. The caller holds
// kiv_config_lock().
std::expected<void, std::string> save_launcher_prefs(const LauncherPrefs& prefs);

// One read-change-write of the preferences under kiv_config_lock(); a change that fails saves
// nothing and its text is the answer.
using PrefsChange = std::function<std::expected<void, std::string>(LauncherPrefs&)>;
std::expected<void, std::string> change_launcher_prefs(const PrefsChange& change);

// `projects_dir` when set, else the Documents folder, the home folder or ".", joined with
// "Orvane Projects". Neither created nor tested.
std::filesystem::path default_projects_dir(const LauncherPrefs& prefs);

// The one process-wide lock around every read-change-write of config.json. Held only across
// synchronous file work, and always after project_op_lock when both are taken.
std::mutex& kiv_config_lock();

}  // namespace orvane::kiv
