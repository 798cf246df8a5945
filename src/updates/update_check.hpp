#pragma once

#include <expected>
#include <optional>
#include <string>

#include "updates/update_check_result.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::updates {

// Whether the game's selected branch has a version other than the installed one, and how much
// it would download. Keeps the installed game's cached launch configuration current on the way.
// Fails only when no store API client can be built; every other outcome is a result.
std::expected<UpdateCheckResult, std::string> check_game_update(AppState& state,
                                                                const std::string& game_id,
                                                                std::optional<bool> fresh);

}  // namespace orvane::updates
