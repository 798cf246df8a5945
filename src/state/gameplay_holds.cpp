/*
 * Parks the thread of a held run in wait until resume_all or stop_all lets it go. A run has to be
 * held before it waits. Both releases go through release_all, which marks each shared record,
 * empties the list and wakes the waiters.
 */
#include "state/gameplay_holds.hpp"

#include <algorithm>

namespace orvane::state {

void GameplayHolds::hold(const std::shared_ptr<RunControl>& run) {
  const std::lock_guard lock(mutex_);
  if (std::ranges::any_of(held_, [&](const auto& h) { return h->run == run; })) return;
  held_.push_back(std::make_shared<Held>(Held{run}));
}

bool GameplayHolds::holds(const RunControl& run) const {
  const std::lock_guard lock(mutex_);
  return std::ranges::any_of(held_, [&](const auto& h) { return h->run.get() == &run; });
}

void GameplayHolds::resume_all() {
  release_all(Release::resumed);
}

void GameplayHolds::stop_all() {
  release_all(Release::stopped);
}

void GameplayHolds::release_all(Release how) {
  {
    const std::lock_guard lock(mutex_);
    for (const auto& h : held_) {
      // Set under the mutex that wait holds while it tests the flag, so a release cannot slip
      // between that test and the sleep.
      h->released = true;
      h->how = how;
    }
    held_.clear();
  }
  changed_.notify_all();
}

GameplayHolds::Release GameplayHolds::wait(const RunControl& run) {
  std::unique_lock lock(mutex_);
  const auto it = std::ranges::find_if(held_, [&](const auto& h) { return h->run.get() == &run; });
  if (it == held_.end()) return Release::stopped;
  // The record outlives its place in the list, which a release empties.
  const std::shared_ptr<Held> mine = *it;
  changed_.wait(lock, [&] { return mine->released; });
  return mine->how;
}

}  // namespace orvane::state
