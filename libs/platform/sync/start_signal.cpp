#include "platform/sync/start_signal.hpp"

namespace orvane::platform::sync {

StartSignal::StartSignal() : state_(std::make_shared<State>()) {}

StartSignal::Holder StartSignal::first_holder() {
  // The shared count of this one allocation is the count of holders; its deleter fires.
  auto state = state_;
  return Holder(static_cast<void*>(state.get()), [state](void*) {
    {
      const std::lock_guard lock(state->mutex);
      state->fired = true;
    }
    state->cv.notify_all();
  });
}

void StartSignal::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->fired; });
}

bool StartSignal::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, limit, [&] { return state_->fired; });
}

bool StartSignal::fired() const {
  const std::lock_guard lock(state_->mutex);
  return state_->fired;
}

}  // namespace orvane::platform::sync
