/*
 * Keeps the two shortcut switches and the per-game shortcut record in the settings. Background
 * syncs and switch changes queue on one async lock, so they never interleave. Inside it, a sync
 * copies what it needs under short locks, runs the placement as a blocking job on those copies,
 * and stores the record only when it differs.
 */
#include "shortcuts/shortcut_sync.hpp"

#include <tuple>
#include <vector>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "platform/sync/async_lock.hpp"

namespace orvane::shortcuts {

namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::shortcuts";

// A snapshot of one registry entry, so that the placement job can run without the installed-apps
// lock.
struct InstalledGame {
  std::string app_id;
  std::string display_name;
  std::filesystem::path install_dir;
};

// Where desktop and menu shortcuts would be placed or taken away. No shortcut file is written
// by this launcher, so the record comes back as it went in.
core::Settings place_shortcuts(core::Settings settings, const std::vector<InstalledGame>&) {
  return settings;
}

}  // namespace

// Made on the first call and shared by the whole process.
platform::sync::AsyncLock& shortcut_sync_lock() {
  static platform::sync::AsyncLock lock;
  return lock;
}

std::expected<void, std::string> sync_shortcuts(AppState& state) {
  // The settings lock lasts only for this statement, so it is not held while the registry is
  // locked or the job runs.
  core::Settings copy = *state.settings.lock();
  std::vector<InstalledGame> games;
  {
    auto registry = state.launcher_state.lock();
    for (const auto& [id, app] : registry->installed_apps)
      games.push_back({id, app.display_name, app.install_dir});
  }
  // Taken now, because the next statement moves `copy` into the job.
  const auto before = copy.game_shortcuts;
  auto placed = platform::runtime::run_blocking_job(
      state.app.runtime(),
      [copy = std::move(copy), games = std::move(games)] { return place_shortcuts(copy, games); });
  if (!placed) return std::unexpected(placed.error());
  log::debug(kLog, "shortcuts: in line with the installed games",
             {{"changed", placed->game_shortcuts != before}});
  if (placed->game_shortcuts == before) return {};
  auto settings = state.settings.lock();
  // Only this field is written back, so other settings changed while the job ran are kept.
  settings->game_shortcuts = std::move(placed->game_shortcuts);
  if (auto saved = core::save_settings(*settings); !saved)
    return std::unexpected(saved.error().message());
  return {};
}

void save_shortcut_state(AppState& state) {
  // The task holds `state` by reference, so the state has to outlive the queue.
  shortcut_sync_lock().acquire(state.app.runtime(), [&state](platform::sync::AsyncLock::Turn) {
    if (auto synced = sync_shortcuts(state); !synced) {
      log::warn(kLog, "shortcuts: could not save their state", {{"error", synced.error()}});
    }
  });
}

namespace {

std::expected<void, std::string> change_switch(AppState& state, ShortcutKind kind, bool enabled) {
  {
    // This scope ends before sync_shortcuts, which takes the settings lock again.
    auto settings = state.settings.lock();
    (kind == ShortcutKind::desktop ? settings->desktop_shortcuts : settings->start_menu_shortcuts) =
        enabled;
    if (enabled) {
      // Turning desktop shortcuts on resets only deleted desktop choices to the default; a deleted
      // start-menu choice stays deleted, and the reverse. Turning a switch off touches no choice.
      for (auto& [id, choices] : settings->game_shortcuts) {
        auto& choice = kind == ShortcutKind::desktop ? choices.desktop : choices.start_menu;
        if (choice.kind == core::ShortcutChoice::Kind::deleted) choice = core::ShortcutChoice{};
      }
    }
    if (auto saved = core::save_settings(*settings); !saved)
      return std::unexpected(saved.error().message());
  }
  return sync_shortcuts(state);
}

}  // namespace

void apply_shortcut_settings(AppState& state, ShortcutKind kind, bool enabled,
                             SettingsAnswer done) {
  shortcut_sync_lock().acquire(state.app.runtime(), [&state, kind, enabled, done = std::move(done)](
                                                        platform::sync::AsyncLock::Turn turn) {
    auto changed = change_switch(state, kind, enabled);
    // Lets the next queued sync start before the answer is built and handed over.
    turn.release();
    if (!changed) return done(std::unexpected(std::move(changed.error())));
    // Settings first, then the registry. Both locks are still held while `done` runs, so it must
    // not take either itself.
    auto settings = state.settings.lock();
    auto registry = state.launcher_state.lock();
    done(build_settings_view(*settings, *registry));
  });
}

}  // namespace orvane::shortcuts
