/*
 * Uses a one-permit semaphore as a lock: acquire() passes the permit to a task, while lock() and
 * try_lock() park it in held_ for unlock().
 */
#include "platform/sync/async_lock.hpp"

#include <utility>

#include "platform/runtime/granted_task.hpp"

namespace orvane::platform::sync {

void AsyncLock::acquire(runtime::Runtime& runtime, Then then) {
  runtime::run_when_granted(runtime, *semaphore_, 1, /*blocking=*/false, std::move(then));
}

void AsyncLock::lock() {
  Turn turn = semaphore_->acquire(1);
  held_ = std::move(turn);
}

bool AsyncLock::try_lock() {
  Turn turn = semaphore_->try_acquire(1);
  if (!turn) return false;
  held_ = std::move(turn);
  return true;
}

void AsyncLock::unlock() {
  // Empties held_ before the permit goes back, since the next holder may write it at once.
  Turn turn = std::move(held_);
  turn.release();
}

std::size_t AsyncLock::waiting() const {
  return semaphore_->waiting();
}

}  // namespace orvane::platform::sync
