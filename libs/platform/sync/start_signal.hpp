#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvane::platform::sync {

// A one-shot close signal: it fires when the last of its holders lets go, like a channel that is
// closed once every sender is gone. One side hands out shares of it; the other waits.
class StartSignal {
 public:
  // A share of the signal; the signal fires once every share (the first included) is gone.
  using Holder = std::shared_ptr<void>;

  StartSignal();
  // The first share; call once.
  Holder first_holder();
  void wait() const;
  // False when `limit` passed first.
  bool wait_for(std::chrono::milliseconds limit) const;
  bool fired() const;

 private:
  struct State {
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    bool fired = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace orvane::platform::sync
