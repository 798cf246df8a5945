#pragma once

#include <filesystem>
#include <optional>

namespace orvane::core {

// The launcher's folders, computed afresh on every call from the environment; nothing here
// creates a folder.
std::optional<std::filesystem::path> home_dir();
// An XDG base folder: `variable` when it holds an absolute path, else `under_home` in the home.
std::optional<std::filesystem::path> xdg_base_dir(const char* variable, const char* under_home);
// "$XDG_DATA_HOME/Orvane Launcher" (or ~/.local/share/...), else "./Orvane Launcher".
std::filesystem::path resolve_data_root();
std::filesystem::path resolve_settings_path();
// The default install folder, and the folder of state.json.
std::filesystem::path resolve_library_dir();
// "$XDG_CONFIG_HOME/Orvane" (or ~/.config/Orvane), else "./.orvane".
std::filesystem::path resolve_product_dir();
std::filesystem::path resolve_log_dir();
// "$XDG_CACHE_HOME/Orvane Launcher" (or ~/.cache/...), else "./Orvane Launcher".
std::filesystem::path resolve_cache_dir();
std::filesystem::path resolve_ugc_cache_dir();

}  // namespace orvane::core
