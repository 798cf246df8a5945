/*
 * Two counters under one mutex let a thread wait until a client's writer has caught up; each
 * growth of the finished count wakes the waiters.
 */
#include "orvane-ipc/channel/write_progress.hpp"

#include <algorithm>

namespace orvane::ipc {

void WriteProgress::add_queued() {
  std::lock_guard lock(mutex_);
  ++queued_;
}

void WriteProgress::add_finished() {
  {
    std::lock_guard lock(mutex_);
    ++finished_;
  }
  grew_.notify_all();
}

void WriteProgress::finish() {
  {
    std::lock_guard lock(mutex_);
    // With 5 queued and 3 finished this gives 5; max keeps the count from ever going backwards.
    finished_ = std::max(finished_, queued_);
  }
  grew_.notify_all();
}

bool WriteProgress::wait_drained(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return grew_.wait_until(lock, deadline, [&] { return finished_ >= queued_; });
}

std::uint64_t WriteProgress::queued() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

std::uint64_t WriteProgress::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

}  // namespace orvane::ipc
