/*
 * Gathers the interface's session-channel commands in one fixed table, pairing each name with its
 * mode and handler.
 */
#include "ipc/ipc_commands.hpp"

#include "app/app_state.hpp"
#include "ipc/peer_access_commands.hpp"
#include "ipc/session_channel.hpp"
#include "orvane-ipc/channel/session_registry.hpp"

namespace orvane::ipc {

namespace {

// Whether a game the launcher started still holds a session channel.
void game_session_attached(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  // This is only a question to the registry, without prompt or disk work here, which suits the
  // sync mode.
  call.ok(state->session_registry->has_launched_game_client());
}

// The strings are the names the interface calls, so renaming one means changing its callers too.
constexpr commands::Command kCommands[] = {
    {"game_session_attached", commands::Mode::sync, game_session_attached},
    {"get_session_channel", commands::Mode::async, get_session_channel_command},
    {"set_session_channel", commands::Mode::async, set_session_channel_command},
    {"list_peer_access", commands::Mode::async, list_peer_access_command},
    {"respond_peer_access", commands::Mode::async, respond_peer_access_command},
    {"revoke_peer_access", commands::Mode::async, revoke_peer_access_command},
    {"remove_allowed_project", commands::Mode::async, remove_allowed_project_command},
};

}  // namespace

// The span views a table with static storage, so callers may keep it.
std::span<const commands::Command> ipc_commands() {
  return kCommands;
}

}  // namespace orvane::ipc
