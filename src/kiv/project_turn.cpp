#include "kiv/project_turn.hpp"

#include "app/app_state.hpp"
#include "commands/call.hpp"
#include "kiv/command_answer.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::kiv {

void run_in_project_turn(commands::Call& call, AppState& state, ProjectOperation operation) {
  auto& runtime = call.app().runtime();
  state.project_op_lock.acquire(
      runtime, [&runtime, call = call.shared_from_this(),
                operation = std::move(operation)](ProjectOpLock::Turn turn) mutable {
        // The operation waits on files, programs and the network, and so runs on the blocking
        // pool (its own blocking jobs run on the same thread): no task worker is held meanwhile.
        // A job the pool drops unrun lets the turn go and rejects the call as it is destroyed.
        auto held = std::make_shared<ProjectOpLock::Turn>(std::move(turn));
        runtime.spawn_blocking([call, operation = std::move(operation), held] {
          auto result = operation();
          held->release();
          answer(*call, std::move(result));
        });
      });
}

}  // namespace orvane::kiv
