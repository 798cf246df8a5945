/*
 * Queues a command body on the blocking pool; the job holds a shared reference to the call until
 * it is destroyed.
 */
#include "commands/blocking_call.hpp"

#include "commands/call.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::commands {

void run_call_blocking(Call& call, std::function<void(Call&)> body) {
  call.app().runtime().spawn_blocking(
      [kept = call.shared_from_this(), body = std::move(body)] { body(*kept); });
}

}  // namespace orvane::commands
