#include "chat/watch_cell.hpp"

namespace orvane::chat {

bool WatchCell::Reader::changed() const {
  return cell_->version() != seen_;
}

std::optional<std::string> WatchCell::Reader::read_seen() {
  std::lock_guard lock(cell_->mutex_);
  seen_ = cell_->version_;
  return cell_->value_;
}

bool WatchCell::set(std::optional<std::string> value) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    if (value_ == value) return false;
    value_ = std::move(value);
    ++version_;
    listener = listener_;
  }
  if (listener) listener();
  return true;
}

std::optional<std::string> WatchCell::current() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::uint64_t WatchCell::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void WatchCell::set_listener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

}  // namespace orvane::chat
