/*
 * Wraps a semaphore, one unit per turn: acquire hands the turn to a continuation, while lock and
 * try_lock park it in held_ until unlock.
 */
#include "app/project_op_lock.hpp"

#include <utility>

#include "platform/runtime/granted_task.hpp"

namespace orvane {

void ProjectOpLock::acquire(platform::runtime::Runtime& runtime, Then then) {
  platform::runtime::run_when_granted(runtime, *semaphore_, 1, /*blocking=*/false, std::move(then));
}

void ProjectOpLock::lock() {
  Turn turn = semaphore_->acquire(1);
  held_ = std::move(turn);
}

bool ProjectOpLock::try_lock() {
  Turn turn = semaphore_->try_acquire(1);
  if (!turn) return false;
  held_ = std::move(turn);
  return true;
}

void ProjectOpLock::unlock() {
  // held_ is emptied before the release, since the next holder may write it at once.
  Turn turn = std::move(held_);
  turn.release();
}

std::size_t ProjectOpLock::waiting() const {
  return semaphore_->waiting();
}

}  // namespace orvane
