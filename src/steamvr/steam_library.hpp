#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::steamvr {

// Steam's root: the parent of the first config folder listed by SteamVR's path registry that
// holds "userdata". None: Steam counts as not installed.
std::optional<std::filesystem::path> find_steam_root();

// The "config" folder of every Steam user under root/userdata (numeric names other than "0"),
// in the order the folder lists them.
std::vector<std::filesystem::path> steam_user_config_dirs(const std::filesystem::path& root);

// Writes the launcher's two library entries into (or out of) every user's folder; gives one
// text ("<folder>: <error>") per folder that failed, each also logged. The other folders are
// still done.
std::vector<std::string> apply_steam_shortcut_everywhere(const std::filesystem::path& root,
                                                         bool enabled);

// Whether no user folder would change (also when there are none).
bool steam_shortcut_in_place(const std::filesystem::path& root, bool enabled);

}  // namespace orvane::steamvr
