#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvane::ipc {

// How many frames were queued for a client and how many its writer has finished with. A failed
// send counts on both sides, so the two meet again once the writer is done.
class WriteProgress {
 public:
  void add_queued();
  void add_finished();
  // The writer has ended: finished catches up with queued.
  void finish();
  // Waits until every queued frame is finished or the deadline passes; true when drained.
  bool wait_drained(std::chrono::steady_clock::time_point deadline);

  std::uint64_t queued() const;
  std::uint64_t finished() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable grew_;
  std::uint64_t queued_ = 0;
  std::uint64_t finished_ = 0;
};

}  // namespace orvane::ipc
