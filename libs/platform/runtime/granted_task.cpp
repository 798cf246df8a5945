#include "platform/runtime/granted_task.hpp"

#include <memory>
#include <utility>

#include "platform/runtime/runtime.hpp"

namespace orvane::platform::runtime {

void run_when_granted(Runtime& runtime, sync::Semaphore& semaphore, std::uint64_t n, bool blocking,
                      std::function<void(sync::Permits)> then) {
  semaphore.acquire_async(n, [&runtime, blocking, then = std::move(then)](sync::Permits p) mutable {
    // Granted on the thread that released the permits (or here): the work runs on a thread of
    // its own kind.
    auto held = std::make_shared<sync::Permits>(std::move(p));
    auto task = [held, then = std::move(then)] { then(std::move(*held)); };
    if (blocking) {
      runtime.spawn_blocking(std::move(task));
    } else {
      runtime.spawn(std::move(task));
    }
  });
}

}  // namespace orvane::platform::runtime
