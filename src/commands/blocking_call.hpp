#pragma once

#include <functional>

namespace orvane::commands {

class Call;

// Runs `body` on the runtime's blocking pool with the call kept alive, for a command that waits
// on another program or a long scan: no task worker is held meanwhile. A job dropped unrun at
// shutdown drops the call, which rejects it. `call` must be the call of an asynchronous command.
void run_call_blocking(Call& call, std::function<void(Call&)> body);

}  // namespace orvane::commands
