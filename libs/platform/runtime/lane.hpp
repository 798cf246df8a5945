#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/lane_limits.hpp"

namespace orvane::platform::runtime {

// A queue of tasks and the threads that run them, first come first served. A task that comes
// while every thread has one starts a thread more, up to the cap; at the cap it waits its turn,
// and a warning says so once, until the lane has been idle again. The `keep` threads start with
// the lane and stay; those beyond them end once they have had nothing to do for `idle`. Tasks
// must not throw.
class Lane {
 public:
  Lane(std::string name, LaneLimits limits);
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  ~Lane();

  // Queues `task`; false, and `task` dropped unrun, once the lane is closed.
  bool post(std::function<void()> task);
  // Takes no more tasks and drops the queued ones; the running ones go on.
  void close();
  // Closes, then waits for every thread to end.
  void join();

  // Threads running now, busy or idle.
  unsigned threads() const;

 private:
  void work();
  // Starts a thread when a queued task has none to take it. Called with `mutex_` held; gives
  // whether the lane is full (a task waits and no thread can be added).
  bool grow_locked();
  void start_thread_locked();
  // Threads that have ended, taken out to be joined without the lock.
  std::vector<std::thread> take_ended_locked();

  const std::string name_;
  const LaneLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::map<std::thread::id, std::thread> running_;
  std::vector<std::thread> ended_;
  unsigned idle_ = 0;  // threads waiting for a task
  bool closed_ = false;
  bool told_full_ = false;  // the warning about the cap was given in this busy spell
};

}  // namespace orvane::platform::runtime
