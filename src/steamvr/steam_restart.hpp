#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.hpp"

namespace orvane::steamvr {

// Serialises every read and write of Steam's user files. Taken before the watcher's own lock.
std::mutex& steam_shortcut_lock();

// Whether a change of the library entries waits for Steam to exit, and why a restart of Steam
// would be refused now.
struct SteamShortcutStatus {
  std::optional<bool> pending;
  std::optional<std::string> restart_blocked;

  platform::json::Value to_json() const;
};

// What became of a request for the library entries.
struct SteamShortcutResult {
  enum class Kind {
    no_steam,          // Steam is not installed
    applied,           // written (or found as asked) in every user's folder
    already_in_place,  // Steam runs, and the files already hold what was asked
    waits_for_steam,   // Steam runs: recorded for the exit watcher
    failed,            // some user folders could not be written
  };
  Kind kind;
  std::vector<std::string> failures;  // "<folder>: <error>", for failed
};

// Puts the library entries in place (or takes them out) now when Steam is not running, else
// records the request for the exit watcher. Failures are also logged.
SteamShortcutResult ensure_steam_shortcut(bool enabled);

// Whether the Steam client runs from this root.
bool is_steam_running(const std::filesystem::path& root);

// "Close SteamVR and any Steam games first." while SteamVR's server or monitor runs.
std::optional<std::string> steamvr_restart_blocker();

// Records the wanted state and starts the one watcher thread unless it runs.
void watch_for_steam_exit(const std::filesystem::path& root, bool enabled);
// The watcher: every 15 seconds, until Steam is gone, then applies the recorded state.
void apply_after_steam_exit(std::filesystem::path root);
// Whether the watcher thread exists.
bool steam_exit_watcher_running();

// Starts Steam of this root with these arguments, not waiting for it.
std::expected<void, std::string> spawn_steam(const std::filesystem::path& root,
                                             const std::vector<std::string>& arguments);

// Closes Steam (30 seconds at most), applies the pending change and starts Steam again.
std::expected<void, std::string> restart_steam_to_apply();

SteamShortcutStatus current_steam_shortcut_status();

}  // namespace orvane::steamvr
