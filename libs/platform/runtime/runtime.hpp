#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace orvane::platform::runtime {

// A timer started by Runtime::after; cancel() keeps its task from running if it has not begun.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  void cancel() const {
    if (cancelled_) cancelled_->store(true);
  }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// The launcher's async runtime: a pool of worker threads for command tasks and background work,
// a separate, larger pool for blocking file, process and hashing work, and timers. Tasks are
// plain functions; a task that waits blocks only its own worker, and by default a task queued
// while every worker is taken gets a worker more (up to kMaxWorkers).
class Runtime {
 public:
  // `workers` 0 picks one per CPU the process may run on, and at least kMinWorkers, to start
  // with, and lets the pool grow (command tasks spend most of their time waiting on the network
  // and the disk); any other number is the pool's fixed size.
  static constexpr unsigned kMinWorkers = 16;
  static constexpr unsigned kMaxWorkers = 256;
  explicit Runtime(unsigned workers = 0, unsigned blocking = 32);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Waits for the tasks that are running; queued ones are dropped.
  ~Runtime();

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  // Whether the calling thread is a thread of a runtime's blocking pool.
  static bool on_blocking_thread();
  // Runs `task` on a worker once `delay` has passed.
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::platform::runtime
