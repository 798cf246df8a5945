/*
 * Holds back a self-update while the session registry reports a launched game client, returning
 * the refusal as text for the caller and logging the reason.
 */
#include "self_update/game_gate.hpp"

#include "app/app_state.hpp"
#include "platform/log/log.hpp"

namespace orvane::self_update {

std::expected<void, std::string> defer_self_update_for_games(const AppState& state) {
  if (!state.session_registry->has_launched_game_client()) return {};
  platform::log::info("orvane::self_update",
                      "self-update: deferred - a launched game still holds a session channel");
  return std::unexpected(std::string("Close any active games, then update."));
}

}  // namespace orvane::self_update
