#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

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
// folder whose copy was complete is removed, a copy that never completed is taken away. A record
// is acted on only where the disk bears it out (the game is installed in one of its two distinct
// folders, and what is removed is the launcher's copy or wholly held by the game's folder);
// any other record changes no folder, is dropped and logged. Called once at start, on the
// blocking pool; a relocation does the same before it begins.
void settle_stopped_relocations(AppState& state);

}  // namespace orvane::apps
