#pragma once

#include "orvane-ipc/identity/peer_process.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::ipc {

// Grants a newly connected peer that holds a grant or an always-allowed project; true when it
// did. No grant is made here yet: the access prompts and grants come with the dispatcher.
bool try_auto_grant(AppState& state, const PeerProcess& process);

}  // namespace orvane::ipc
