#pragma once

#include "commands/call.hpp"

namespace orvane::ipc {

// The access screen's commands; each answers the access snapshot.
void list_peer_access_command(commands::Call& call);
// requestId, decision ("once", "always" or "deny")
void respond_peer_access_command(commands::Call& call);
// pid, startedAt (decimal text)
void revoke_peer_access_command(commands::Call& call);
// projectPath
void remove_allowed_project_command(commands::Call& call);

}  // namespace orvane::ipc
