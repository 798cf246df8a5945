/*
 * Gives a started game its credential on a runtime task: it mints a child session for the game's
 * id, then pushes the token and its expiry to the game's client. A failed mint is logged and
 * nothing is pushed.
 */
#include "game/game_credential.hpp"

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "auth/child_sessions.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::game {

void push_started_game_credential(AppState& state, std::uint64_t client_id, std::string app_id) {
  // The task owns its copy of the id, but state is captured by reference and must outlive it.
  state.app.runtime().spawn([&state, client_id, id = std::move(app_id)] {
    auto child = auth::mint_child_session(state, ipc::AppIdIdentity{id}, std::nullopt, false);
    if (!child) {
      platform::log::warn("orvane::game", "could not mint the started game's credential",
                          {{"game_id", id}, {"error", child.error().message()}});
      return;
    }
    state.session_registry->push_credential(client_id, child->token,
                                            static_cast<std::uint64_t>(child->expires_at));
  });
}

}  // namespace orvane::game
