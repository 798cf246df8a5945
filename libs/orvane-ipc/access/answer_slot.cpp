/*
 * Passes a single decision between threads: the first send wins, and close wakes the waiters
 * without erasing a decision already stored.
 */
#include "orvane-ipc/access/answer_slot.hpp"

namespace orvane::ipc {

bool AnswerSlot::send(AccessDecision decision) {
  {
    std::lock_guard lock(mutex_);
    if (decision_ || closed_) return false;
    decision_ = decision;
  }
  changed_.notify_all();
  return true;
}

void AnswerSlot::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

AnswerSlot::Wait AnswerSlot::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return decision_.has_value() || closed_; });
  // Tested before closed_, so a send followed by close still gives the waiter its answer.
  if (decision_) return {Outcome::answered, *decision_};
  if (closed_) return {Outcome::closed, AccessDecision::deny};
  return {Outcome::timed_out, AccessDecision::deny};
}

}  // namespace orvane::ipc
