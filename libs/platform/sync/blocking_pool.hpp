#pragma once

#include <functional>
#include <memory>
#include <string>

namespace orvane::platform::sync {

// Threads for blocking work (files, hashing, decompression), apart from the threads that drive
// the network and the tasks. A job that throws, or that never runs because the pool was shut
// down first, is reported to its `failed` callback with a text, so that whoever waits for the
// job learns that it ended.
class BlockingPool {
 public:
  using Failed = std::function<void(const std::string& why)>;

  explicit BlockingPool(unsigned threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Lets the running jobs finish; queued ones are reported "cancelled" and dropped.
  ~BlockingPool();

  // `failed` gets the exception's text ("panic" when it has none) or "cancelled".
  void spawn(std::function<void()> work, Failed failed = {});
  unsigned threads() const;
  // Jobs queued or running.
  std::size_t pending() const;

 private:
  struct Impl;
  // Shared with every spawn() under way, which wakes a thread after it let go of the lock and
  // may still be doing so when the last job has ended and the pool is being destroyed.
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvane::platform::sync
