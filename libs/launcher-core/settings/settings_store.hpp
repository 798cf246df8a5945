#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "launcher-core/settings/json_file.hpp"
#include "launcher-core/settings/settings.hpp"

namespace orvane::core {

// Without a home folder there is no default install folder (default_install_dir is empty).
Settings default_settings();

// Why no install folder can be composed while none is chosen.
inline constexpr std::string_view kNoInstallFolderText =
    "No home folder is known, so there is no default install folder. Choose an install folder in "
    "Settings first.";

// Reads settings.json; never fails. No file: the defaults, written to it. A file that cannot be
// read or decoded: it is kept aside (renamed, so that no later save destroys it) and the
// defaults are used, with the session channel off, since the user may have switched it off.
Settings load_settings();

// What load_settings reads, without the write: `unsaved` when there was no file, so that the
// defaults still have to be saved (the launcher's start does so once its window has painted).
struct StoredSettings {
  Settings settings;
  bool unsaved = false;
};
StoredSettings read_settings();
// Saves what read_settings found unsaved; a failure is logged, the run goes on in memory.
void save_initial_settings(const Settings& settings);

// Writes the whole record to settings.json. Callers hold the settings lock across their change
// and this save.
std::expected<void, ContextError> save_settings(const Settings& settings);

// Lookups; ids match byte for byte.
std::string lookup_selected_branch(const Settings& s, std::string_view app_id,
                                   std::string_view default_branch);
std::optional<std::string> lookup_selected_profile(const Settings& s, std::string_view app_id);
std::map<std::string, LaunchOverrides> lookup_launch_overrides(const Settings& s,
                                                               std::string_view app_id);
std::optional<CustomGame> find_custom_game(const Settings& s, std::string_view id);

// The install root to keep for a folder the user chose: the folder itself when its last
// component is "OrvaneLibrary", else that folder joined with "OrvaneLibrary".
std::filesystem::path append_library_folder(const std::filesystem::path& root);

// The install folder of an app under `base`: every character of the name other than an ASCII
// letter, digit or "-" becomes "_". An empty name is refused, since its folder would be `base`
// itself, the folder of every other game; so is a base that is not an absolute path (none was
// chosen), with kNoInstallFolderText.
std::expected<std::filesystem::path, std::string> compose_install_dir(
    const std::filesystem::path& base, std::string_view display_name);

// Drops the overrides and the selection of profiles the app no longer offers (the empty id and
// "custom" always stay). Gives whether anything changed, so the caller knows to save.
bool prune_launch_overrides(Settings& s, std::string_view app_id,
                            const std::set<std::string, std::less<>>& offered);

}  // namespace orvane::core
