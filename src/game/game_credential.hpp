#pragma once

#include <cstdint>
#include <string>

namespace orvane {
struct AppState;
}

namespace orvane::game {

// Mints the started game's child credential and pushes it over the game's channel, on a task
// of its own. It stands in until the channel dispatcher answers the game's own token request.
void push_started_game_credential(AppState& state, std::uint64_t client_id, std::string app_id);

}  // namespace orvane::game
