#include "kiv/project_turn.hpp"

#include "app/app_state.hpp"
#include "commands/call.hpp"
#include "kiv/command_answer.hpp"

namespace orvane::kiv {

void run_in_project_turn(commands::Call& call, AppState& state, ProjectOperation operation) {
  state.project_op_lock.acquire(
      call.app().runtime(),
      [call = call.shared_from_this(), operation = std::move(operation)](ProjectOpLock::Turn turn) {
        auto result = operation();
        turn.release();
        answer(*call, std::move(result));
      });
}

}  // namespace orvane::kiv
