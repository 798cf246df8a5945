#pragma once

#include <expected>
#include <string>

namespace orvane {
struct AppState;
}

namespace orvane::self_update {

// Passes unless a game the launcher started still holds a session channel; then refuses with
// "Close any active games, then update.".
std::expected<void, std::string> defer_self_update_for_games(const AppState& state);

}  // namespace orvane::self_update
