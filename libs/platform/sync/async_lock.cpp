#include "platform/sync/async_lock.hpp"

#include <utility>

#include "platform/runtime/runtime.hpp"

namespace orvane::platform::sync {

void AsyncLock::acquire(runtime::Runtime& runtime, Then then) {
  semaphore_->acquire_async(1, [&runtime, then = std::move(then)](Turn turn) mutable {
    // Granted on the thread that released the lock (or here): the holder itself runs as a task
    // of its own. A task the runtime drops unrun gives the turn back as it goes.
    auto held = std::make_shared<Turn>(std::move(turn));
    runtime.spawn([held, then = std::move(then)] { then(std::move(*held)); });
  });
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
  Turn turn = std::move(held_);
  turn.release();
}

std::size_t AsyncLock::waiting() const {
  return semaphore_->waiting();
}

}  // namespace orvane::platform::sync
