#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace orvane::chat {

// A wake-up with one stored permit: a wake-up while someone waits wakes that waiter; one given
// while nobody waits is kept (further ones merge into it) and ends the next wait at once.
class WakeNotifier {
 public:
  void notify();
  void wait();
  // True when woken, false when `limit` passed first.
  bool wait_for(std::chrono::nanoseconds limit);
  // Takes the stored permit if there is one, without waiting.
  bool try_take();
  // Called (without the lock) after every wake-up, for a waiter that cannot block on wait():
  // the live connection's event loop. Empty to remove.
  void set_listener(std::function<void()> listener);
  // Ends every wait for good: used when the process quits.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;
  bool closed_ = false;
  std::function<void()> listener_;
};

}  // namespace orvane::chat
