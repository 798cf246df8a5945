#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/sync/semaphore.hpp"

namespace orvane::platform::runtime {
class Runtime;
}

namespace orvane {

// The lock that lets one package-manager project operation (creation, migration, change,
// deletion) run at a time. Waiters are served first come first served. A waiting operation is
// a queued continuation, not a blocked worker, so a queue of operations never takes the
// runtime's workers from other commands.
class ProjectOpLock {
 public:
  // Held by the operation; dropping it lets the next waiter in.
  using Turn = platform::sync::Permits;
  using Then = std::function<void(Turn)>;

  // Runs `then` as a task on `runtime` once the lock is this caller's, with the turn it holds.
  // `runtime` must outlive the wait.
  void acquire(platform::runtime::Runtime& runtime, Then then);

  // For synchronous holders (std::lock_guard): waits on the calling thread, in the same queue.
  void lock();
  bool try_lock();
  void unlock();

  // Operations waiting for their turn.
  std::size_t waiting() const;

 private:
  std::shared_ptr<platform::sync::Semaphore> semaphore_ = platform::sync::Semaphore::create(1);
  // The turn of a synchronous holder, kept here between lock() and unlock().
  Turn held_;
};

}  // namespace orvane
