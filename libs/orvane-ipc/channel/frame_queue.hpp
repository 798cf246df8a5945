#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::ipc {

// The bounded queue between the senders of one client and its writer thread. Offering never
// waits: a full queue refuses the frame.
class FrameQueue {
 public:
  enum class Offer { queued, full, closed };
  static constexpr std::size_t kCapacity = 64;

  Offer try_push(std::string frame);
  // The next frame, waiting for one; none once the senders closed the queue and it is empty, or
  // the receiver has gone.
  std::optional<std::string> pop();
  // No more frames will be offered; what is queued is still written.
  void close();
  // The writer has gone: later offers fail as closed and queued frames are dropped.
  void drop_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> frames_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

}  // namespace orvane::ipc
