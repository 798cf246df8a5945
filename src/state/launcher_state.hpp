#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error/context_error.hpp"
#include "platform/fs/work_under_way.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"
#include "platform/time/utc_time.hpp"

namespace orvane::state {

// One installed store application.
struct InstalledApp {
  std::string display_name;
  std::filesystem::path install_dir;
  std::optional<std::string> installed_version;
  platform::time::UtcTime installed_at;
  platform::time::UtcTime last_updated_at;

  bool operator==(const InstalledApp&) const = default;
};

// The registry of installed apps, kept in state.json in the library folder.
struct LauncherState {
  std::uint32_t schema_version = 1;
  std::map<std::string, InstalledApp> installed_apps;  // by app id, in byte order
  // The changes of games' folders that have begun and not yet ended (moves: the registry names
  // `from` while one is begun and `to` once it is placed), recorded before their first change so
  // that the next start, or the next try, can clear what a stopped copy left or finish removing
  // the old folder. "underWay", written only when not empty; launchers that do not know it pass
  // it by. The moves that launchers before it kept under "relocations" are read in as well.
  std::vector<platform::fs::WorkUnderWay> under_way;

  bool operator==(const LauncherState&) const = default;
};

std::filesystem::path state_path();

// Reads state.json; never fails. When the file is missing, the registry kept in settings.json
// by older launchers is taken over once, and state.json is written. An unreadable file is kept
// aside and the registry starts empty.
LauncherState load_launcher_state();

// What load_launcher_state reads, without the write: `unsaved` when there was no file, so that
// the state (empty, or taken over from settings.json) still has to be saved.
struct StoredLauncherState {
  LauncherState state;
  bool unsaved = false;
};
StoredLauncherState read_launcher_state();
// Saves what read_launcher_state found unsaved; a failure is logged, the run goes on in memory.
void save_initial_launcher_state(const LauncherState& state);
std::expected<void, platform::ContextError> save_launcher_state(const LauncherState& state);

std::expected<LauncherState, platform::json::JsonError> launcher_state_from_json(
    const platform::json::Value& v);
std::expected<InstalledApp, platform::json::JsonError> installed_app_from_json(
    const platform::json::Value& v);
std::expected<platform::json::Value, std::string> launcher_state_to_json(const LauncherState& s);

}  // namespace orvane::state
