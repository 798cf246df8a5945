#include "orvane-ipc/channel/frame_queue.hpp"

namespace orvane::ipc {

FrameQueue::Offer FrameQueue::try_push(std::string frame) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || receiver_gone_) return Offer::closed;
    if (frames_.size() >= kCapacity) return Offer::full;
    frames_.push_back(std::move(frame));
  }
  ready_.notify_one();
  return Offer::queued;
}

std::optional<std::string> FrameQueue::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !frames_.empty() || closed_ || receiver_gone_; });
  if (receiver_gone_ || frames_.empty()) return std::nullopt;
  std::string frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

void FrameQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

void FrameQueue::drop_receiver() {
  {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    frames_.clear();
  }
  ready_.notify_all();
}

}  // namespace orvane::ipc
