#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/sync/semaphore.hpp"

namespace orvane::platform::runtime {
class Runtime;
}

namespace orvane::platform::sync {

// A lock that lets one holder at a time in, waiters served first come first served. A task that
// waits for it is a queued continuation, not a blocked worker, so a queue of waiters never takes
// the runtime's workers from other work.
class AsyncLock {
 public:
  // Held by its holder; dropping it lets the next waiter in.
  using Turn = Permits;
  using Then = std::function<void(Turn)>;

  // Runs `then` as a task on `runtime` once the lock is this caller's, with the turn it holds.
  // `runtime` must outlive the wait.
  void acquire(runtime::Runtime& runtime, Then then);

  // For synchronous holders (std::lock_guard): waits on the calling thread, in the same queue.
  void lock();
  bool try_lock();
  void unlock();

  // Holders waiting for their turn.
  std::size_t waiting() const;

 private:
  std::shared_ptr<Semaphore> semaphore_ = Semaphore::create(1);
  // The turn of a synchronous holder, kept here between lock() and unlock().
  Turn held_;
};

}  // namespace orvane::platform::sync
