#include "chat/wake_notifier.hpp"

namespace orvane::chat {

void WakeNotifier::notify() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
    listener = listener_;
  }
  cv_.notify_one();
  if (listener) listener();
}

void WakeNotifier::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return permit_ || closed_; });
  permit_ = false;
}

bool WakeNotifier::wait_for(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mutex_);
  const bool woken = cv_.wait_for(lock, limit, [&] { return permit_ || closed_; });
  permit_ = false;
  return woken;
}

bool WakeNotifier::try_take() {
  std::lock_guard lock(mutex_);
  const bool had = permit_;
  permit_ = false;
  return had;
}

void WakeNotifier::set_listener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void WakeNotifier::close() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    listener = listener_;
  }
  cv_.notify_all();
  if (listener) listener();
}

bool WakeNotifier::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace orvane::chat
