#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/context_error.hpp"
#include "state/launcher_state.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::apps {

// The callers of these two hold the launcher_state lock; the change is saved to state.json at
// once and stays in memory when the save fails.

// Records a completed install or update. An existing entry keeps installed_at, and keeps its
// version when none is given. Fails with "save state after register" caused by the save error.
std::expected<void, platform::ContextError> register_app(
    state::LauncherState& state, const std::string& app_id, const std::string& display_name,
    const std::filesystem::path& install_dir, const std::optional<std::string>& installed_version);

// Drops the app's entry (if any) and saves in every case. Fails with "save state after
// unregister" caused by the save error.
std::expected<void, platform::ContextError> unregister_app(state::LauncherState& state,
                                                           std::string_view app_id);

// The app's install folder: the registered one, else where a new install would go (the default
// install folder joined with the app id made safe). Takes the launcher_state lock, then the
// settings lock, one after the other. Fails only for an empty app id, which would name the
// default install folder itself.
std::expected<std::filesystem::path, std::string> lookup_game_entry(AppState& state,
                                                                    std::string_view app_id);
// The same folder where the launch of a game looks for its files; for the empty id, which has
// none, the folder the launcher runs in (".").
std::filesystem::path launch_folder(AppState& state, std::string_view app_id);

// Another registered game whose install folder is `dir` or lies inside it: removing or moving
// `dir` would take that game's files along. Folders are compared by path with their links
// resolved and by identity (a bind mount of a game's folder is that folder). The caller holds
// the launcher_state lock.
struct OtherGame {
  std::string app_id;
  std::string display_name;
  std::filesystem::path install_dir;
};
std::optional<OtherGame> other_game_inside(const state::LauncherState& state,
                                           std::string_view app_id,
                                           const std::filesystem::path& dir);

// Another registered game whose install folder is `dir` or holds it: an install, move or default
// folder there would put files where that game's updates and uninstall reach them. Folders are
// compared by path with their links resolved and by identity. The caller holds the
// launcher_state lock.
std::optional<OtherGame> game_holding(const state::LauncherState& state, std::string_view app_id,
                                      const std::filesystem::path& dir);
// Why a folder held by `holder` is refused: "it lies inside {name}, installed in {folder}".
std::string lies_inside(const OtherGame& holder);

// The install folders of every registered game but `app_id`: an install run of that game never
// sweeps anything inside them. The caller holds the launcher_state lock.
std::vector<std::filesystem::path> other_install_dirs(const state::LauncherState& state,
                                                      std::string_view app_id);

// Whether the folder holds an install state file (".ovsync") that is a regular file, following
// links: what marks a registry entry as a store install still on this machine.
bool has_install_state_file(const std::filesystem::path& install_dir);

}  // namespace orvane::apps
