#pragma once

#include <filesystem>
#include <string>

namespace orvane {
struct AppState;
}

namespace orvane::updates {

// Throws away what a stopped install left in `install_dir`. When a complete version was there
// before (a state file, readable or not, or a registry entry with a version), only what the
// engine staged goes and the registry is kept. Otherwise the folder goes with everything in it
// and the game leaves the registry; but a folder that is, or holds, the library folder, the
// home folder or another game's install is left as it is. Problems are logged, never returned.
void discard_partial(AppState& state, const std::string& game_id,
                     const std::filesystem::path& install_dir);

}  // namespace orvane::updates
