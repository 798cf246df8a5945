/*
 * Keeps the registry of installed games and answers questions about their folders. Registering and
 * unregistering edit the in-memory state and write it out at once. The folder lookups fall back
 * from the registry to the default install folder, and the overlap checks compare a folder with
 * those of the other games. Functions given a launcher state rely on the caller's lock; those
 * given the whole app state take the locks themselves, so call them without holding either.
 */
#include "apps/installed_registry.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/utc_time.hpp"
#include "quarn-core/install/install_dir_claims.hpp"
#include "quarn-core/run/installation.hpp"

namespace orvane::apps {

std::expected<void, platform::ContextError> register_app(
    state::LauncherState& state, const std::string& app_id, const std::string& display_name,
    const std::filesystem::path& install_dir, const std::optional<std::string>& installed_version) {
  // Read once, so a new entry starts with installed_at equal to last_updated_at.
  const auto now = platform::time::now_utc();
  auto it = state.installed_apps.find(app_id);
  if (it != state.installed_apps.end()) {
    it->second.display_name = display_name;
    it->second.install_dir = install_dir;
    // Having no version means it is unknown, not removed, so the recorded one is left standing.
    if (installed_version) it->second.installed_version = installed_version;
    it->second.last_updated_at = now;
  } else {
    state.installed_apps.emplace(
        app_id, state::InstalledApp{display_name, install_dir, installed_version, now, now});
  }
  if (auto saved = state::save_launcher_state(state); !saved)
    return std::unexpected(std::move(saved.error()).context("save state after register"));
  return {};
}

std::expected<void, platform::ContextError> unregister_app(state::LauncherState& state,
                                                           std::string_view app_id) {
  if (auto it = state.installed_apps.find(std::string(app_id)); it != state.installed_apps.end())
    state.installed_apps.erase(it);
  if (auto saved = state::save_launcher_state(state); !saved)
    return std::unexpected(std::move(saved.error()).context("save state after unregister"));
  return {};
}

std::expected<std::filesystem::path, std::string> lookup_game_entry(AppState& state,
                                                                    std::string_view app_id) {
  {
    // The inner scope releases the registry before the settings are locked. Changing the default
    // install folder takes these two locks in the opposite order, so holding both here could
    // deadlock.
    auto registry = state.launcher_state.lock();
    if (auto it = registry->installed_apps.find(std::string(app_id));
        it != registry->installed_apps.end()) {
      // The path is copied out while the lock is still held, so a later change to the entry cannot
      // affect the caller.
      return it->second.install_dir;
    }
  }
  const std::filesystem::path base = state.settings.lock()->default_install_dir;
  return core::compose_install_dir(base, app_id);
}

std::filesystem::path launch_folder(AppState& state, std::string_view app_id) {
  // An empty id is the one case without a folder, and "." stands in for the error there.
  return lookup_game_entry(state, app_id).value_or(".");
}

std::optional<OtherGame> other_game_inside(const state::LauncherState& state,
                                           std::string_view app_id,
                                           const std::filesystem::path& dir) {
  for (const auto& [id, app] : state.installed_apps) {
    // The outer folder comes first, so this asks whether the other game lies in dir. With dir
    // "/g/a", a game in "/g/a/b" is found and one in "/g" is not. The game's own entry is skipped,
    // as its folder would match itself.
    if (id != app_id && quarn::folder_within(dir, app.install_dir))
      return OtherGame{id, app.display_name, app.install_dir};
  }
  return std::nullopt;
}

std::optional<OtherGame> game_holding(const state::LauncherState& state, std::string_view app_id,
                                      const std::filesystem::path& dir) {
  for (const auto& [id, app] : state.installed_apps) {
    // An entry edited to an empty, relative or root folder names no game's folder: the engine
    // never works in one.
    if (id == app_id || !quarn::install_dir_usable(app.install_dir)) continue;
    // The arguments are the other way round from other_game_inside: for dir "/g/a/b" a game in
    // "/g/a" is found. Without the skip above, an entry edited to "/" would hold every absolute
    // path and block each install.
    if (quarn::folder_within(app.install_dir, dir))
      return OtherGame{id, app.display_name, app.install_dir};
  }
  return std::nullopt;
}

std::string lies_inside(const OtherGame& holder) {
  // Worded as a clause without a capital or full stop, because callers place it inside a longer
  // sentence.
  return fmt::format("it lies inside {}, installed in {}", holder.display_name,
                     platform::text::to_utf8_lossy(holder.install_dir.native()));
}

std::vector<std::filesystem::path> other_install_dirs(const state::LauncherState& state,
                                                      std::string_view app_id) {
  std::vector<std::filesystem::path> out;
  for (const auto& [id, app] : state.installed_apps) {
    // Folders are passed on as registered, without the usability test that game_holding applies.
    if (id != app_id) out.push_back(app.install_dir);
  }
  return out;
}

bool has_install_state_file(const std::filesystem::path& install_dir) {
  std::error_code ec;
  // The error-code overload turns a missing or unreadable folder into false instead of an
  // exception.
  return std::filesystem::is_regular_file(install_dir / ".ovsync", ec);
}

}  // namespace orvane::apps
