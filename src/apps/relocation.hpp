#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::apps {

// The payload of "relocate-progress", tagged by "stage".
struct RelocateProgress {
  enum class Stage { preparing, copying, verifying, cleaning, done, error };
  Stage stage = Stage::preparing;
  std::string app_id;
  std::uint64_t files_done = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t total_bytes = 0;
  std::string current_file;
  std::string new_install_dir;  // done
  std::string message;          // error

  platform::json::Value to_json() const;
};

// Moves an installed game to `parent_dir` (with "OrvaneLibrary" added unless the parent is the
// default install folder or already ends in it), verifying every copied file, then points the
// registry at the new folder and removes the old one. One relocation at a time in the process.
// Answers the new install folder.
std::expected<std::string, std::string> relocate_installed_app(AppState& state,
                                                               std::string_view app_id,
                                                               std::string_view parent_dir);

// Ends the moves that a killed or failed run left recorded in the registry: the rest of an old
// folder whose copy was complete is removed, a copy that never completed is taken away with the
// empty folders its move made, and the window is told that the move did not finish
// ("relocation-notices", then take_relocation_notices). A record is acted on only where the disk
// bears it out (the game is installed in one of its two distinct folders, and what is removed is
// the launcher's copy or wholly held by the game's folder, or a folder the move made, by
// identity, that holds nothing); any other record changes no folder, is dropped and logged.
// Called once at start, on the blocking pool; a relocation asked for while it runs waits for it,
// and one that comes before it does the same first.
void settle_stopped_relocations(AppState& state);

// What the window has not yet been told of moves an earlier run left unfinished; taking it
// empties it.
std::vector<std::string> take_relocation_notices(AppState& state);

}  // namespace orvane::apps
