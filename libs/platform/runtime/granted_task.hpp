#pragma once

#include <cstdint>
#include <functional>

#include "platform/sync/semaphore.hpp"

namespace orvane::platform::runtime {

class Runtime;

// Once `n` permits of `semaphore` are the caller's, runs `then` with them on `runtime`: as a task,
// or as a job of its blocking pool when `blocking`. The wait is a queued continuation, not a
// thread that waits, so a queue of callers takes no worker from other work. A task the runtime
// drops unrun gives the permits back as it goes. `runtime` must outlive the wait.
void run_when_granted(Runtime& runtime, sync::Semaphore& semaphore, std::uint64_t n, bool blocking,
                      std::function<void(sync::Permits)> then);

}  // namespace orvane::platform::runtime
