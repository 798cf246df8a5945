#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quarn {

// A one-shot signal that fires when the last of its holders lets go: the patch checks started
// first hold it, and the chunk checks wait for it.
class StartSignal {
 public:
  // A share of the signal; the signal fires once every share (the first included) is gone.
  using Holder = std::shared_ptr<void>;

  StartSignal();
  // The first share; call once.
  Holder first_holder();
  void wait() const;
  bool fired() const;

 private:
  struct State {
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    bool fired = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quarn
