#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/runtime/lane_limits.hpp"

namespace orvane::platform::runtime {

// A timer started by Runtime::after; cancel() keeps its task from running if it has not begun.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled)
      : cancelled_(std::move(cancelled)) {}
  void cancel() const {
    if (cancelled_) cancelled_->store(true);
  }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// How many threads each lane of a runtime may run, and how long a task of the quick lane may
// wait for a job of the blocking lane.
struct RuntimeLimits {
  LaneLimits quick;
  LaneLimits network;
  LaneLimits blocking;
  // Far above what the file work of a light command takes; see run_blocking_job_within.
  std::chrono::milliseconds quick_wait{std::chrono::seconds(60)};
};

// The threads each lane runs at one moment.
struct LaneThreads {
  unsigned quick = 0;
  unsigned network = 0;
  unsigned blocking = 0;
};

// The launcher's async runtime: lanes of threads for tasks, and timers. Tasks are plain
// functions; a task that waits blocks only its own thread. Work that waits on the network or a
// slow server goes to the network lane, so that however much of it is in flight the quick lane
// (the page's other commands, background work, timers) always has threads of its own; file,
// process and hashing work goes to the blocking lane. A lane takes a thread more when a task
// comes while all of its threads are busy, up to its cap, and lets threads it no longer needs go
// after they have idled a while (see Lane).
class Runtime {
 public:
  // `workers` 0: lanes that grow and shrink with the work (kDefaultLimits, with `blocking` as the
  // blocking lane's cap). Any other number: quick and network lanes of exactly that many threads,
  // and a blocking lane of exactly `blocking`.
  explicit Runtime(unsigned workers = 0, unsigned blocking = 32);
  explicit Runtime(const RuntimeLimits& limits);
  // Command tasks spend most of their time waiting on the disk, on locks and on other programs,
  // the network lane's on servers: both keep a few threads for the next call and grow far past
  // the CPUs when a burst needs it.
  static constexpr RuntimeLimits kDefaultLimits{
      LaneLimits{4, 64, std::chrono::seconds(30)},
      LaneLimits{2, 128, std::chrono::seconds(30)},
      LaneLimits{2, 32, std::chrono::seconds(30)},
  };
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Waits for the tasks that are running; queued ones are dropped.
  ~Runtime();

  // A task of the quick lane.
  void spawn(std::function<void()> task);
  // A task that waits on the network or a slow server.
  void spawn_network(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  // Whether the calling thread is a thread of a runtime's blocking lane.
  static bool on_blocking_thread();
  // Runs `task` on the quick lane once `delay` has passed.
  TimerHandle after(std::chrono::milliseconds delay, std::function<void()> task);

  // Runs `stop` first thing when the runtime shuts down: for a task that runs until it is told
  // to end, which shutting down would otherwise wait for forever. Registered once shutting down
  // has begun, `stop` runs at once.
  void on_shutdown(std::function<void()> stop);

  // Stops taking tasks and waits for the running ones.
  void shutdown();
  // The same, waiting at most `limit`: false when tasks were still running then. They go on
  // running, so the caller must end the process without destroying the runtime.
  bool shutdown_within(std::chrono::milliseconds limit);

  // How many threads each lane runs now.
  LaneThreads threads() const;
  // The longest a task of the quick lane waits for a blocking job (RuntimeLimits::quick_wait).
  std::chrono::milliseconds quick_wait() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::platform::runtime
