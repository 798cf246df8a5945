#pragma once

#include <expected>
#include <string>

#include "updates/install_outcome.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::updates {

// Installs a game, or brings it up to the current version of its selected branch, and records it
// in the installed-apps registry. A run that games playing with the pause during gameplay on
// stop, or keep from starting, waits for them to exit (telling the interface "held") and goes
// on. A run the user stops answers a paused (or discarded) outcome; any failure answers the text
// the interface shows.
std::expected<InstallOutcome, std::string> run_install_request(AppState& state,
                                                               const std::string& game_id,
                                                               const std::string& display_name);

}  // namespace orvane::updates
