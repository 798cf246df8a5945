/*
 * Hands check results from any number of sending threads to a receiver through a queue guarded by
 * one mutex, in a state that both ends share ownership of. Every live sender is counted, so the
 * receiver can tell an empty queue that may still fill from one that has ended. The last sender to
 * go and a close by the receiver both wake whoever waits in receive(). After a close, sends are
 * refused and the checks' stop test sees the flag.
 */
#include "quarn-core/verify/check_result_channel.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace quarn {

namespace detail {
struct CheckChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<CheckMessage> queue;
  std::size_t senders = 0;
  // By the receiver; set under the lock, read without it by the checks' stop test, which asks
  // before every chunk of every file.
  std::atomic<bool> closed{false};
};
}  // namespace detail

// The sender is counted before the pair is returned, so a receive() called at once waits instead
// of finding no senders.
std::pair<CheckSender, CheckReceiver> open_check_channel() {
  auto s = std::make_shared<detail::CheckChannelState>();
  return {CheckSender(s), CheckReceiver(s)};
}

CheckSender::CheckSender(std::shared_ptr<detail::CheckChannelState> s) : state_(std::move(s)) {
  const std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

CheckSender::CheckSender(const CheckSender& o) : CheckSender(o.state_) {}

CheckSender& CheckSender::operator=(const CheckSender& o) {
  // Without this test, drop() would clear the very state_ that is then copied.
  if (this != &o) {
    drop();
    state_ = o.state_;
    if (state_) {
      const std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  return *this;
}

// The count moves along with the pointer and stays the same. The moved-from sender has no state:
// drop() does nothing for it, and it must not be used to send.
CheckSender::CheckSender(CheckSender&& o) noexcept : state_(std::move(o.state_)) {}

CheckSender& CheckSender::operator=(CheckSender&& o) noexcept {
  if (this != &o) {
    drop();
    state_ = std::move(o.state_);
  }
  return *this;
}

CheckSender::~CheckSender() {
  drop();
}

void CheckSender::drop() {
  if (!state_) return;
  bool last = false;
  {
    const std::lock_guard lock(state_->mutex);
    last = --state_->senders == 0;
  }
  if (last) state_->cv.notify_all();
  state_.reset();
}

bool CheckSender::send(CheckMessage message) const {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->queue.push_back(std::move(message));
  }
  state_->cv.notify_one();
  return true;
}

bool CheckSender::receiver_alive() const {
  return !state_->closed.load(std::memory_order_relaxed);
}

CheckReceiver::~CheckReceiver() {
  if (state_) close();
}

std::optional<CheckMessage> CheckReceiver::receive() {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] {
    return !state_->queue.empty() || state_->senders == 0 || state_->closed;
  });
  // A close wins over queued messages, while the end of the senders does not: with two messages
  // left and no sender, two more calls return them and the third returns none.
  if (state_->closed || state_->queue.empty()) return std::nullopt;
  CheckMessage m = std::move(state_->queue.front());
  state_->queue.pop_front();
  return m;
}

std::optional<CheckMessage> CheckReceiver::try_receive() {
  const std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  CheckMessage m = std::move(state_->queue.front());
  state_->queue.pop_front();
  return m;
}

void CheckReceiver::close() {
  std::deque<CheckMessage> dropped;
  {
    const std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->queue);
  }
  state_->cv.notify_all();
  // Dropped outside the lock: their permits go back to their pools.
}

}  // namespace quarn
