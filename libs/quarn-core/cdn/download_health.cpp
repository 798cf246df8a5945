#include "quarn-core/cdn/download_health.hpp"

namespace quarn {

DownloadHealth::DownloadHealth(std::shared_ptr<const std::atomic<std::uint64_t>> received)
    : received_(std::move(received)) {}

std::optional<DownloadHealth::Stall> DownloadHealth::stall() const {
  const std::lock_guard lock(mutex_);
  if (!since_ || fetches_ == 0 || received_->load(std::memory_order_relaxed) != received_then_)
    return std::nullopt;
  return Stall{*since_, next_try_, last_error_};
}

void DownloadHealth::attempt_failed(std::string error) {
  const std::uint64_t now_received = received_->load(std::memory_order_relaxed);
  const std::lock_guard lock(mutex_);
  // A stall begins with the first failure after bytes arrived, and lasts until more do.
  if (!since_ || now_received != received_then_) {
    since_ = Clock::now();
    received_then_ = now_received;
  }
  last_error_ = std::move(error);
}

void DownloadHealth::set_next_try(std::optional<Clock::time_point> at) {
  const std::lock_guard lock(mutex_);
  next_try_ = at;
}

void DownloadHealth::set_fetches(std::size_t n) {
  const std::lock_guard lock(mutex_);
  fetches_ = n;
  if (n != 0) return;
  since_.reset();
  next_try_.reset();
}

}  // namespace quarn
