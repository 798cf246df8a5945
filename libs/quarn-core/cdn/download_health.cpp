/*
 * Measures how long downloads have gone without a byte by comparing a shared atomic counter with
 * the value noted when the quiet began. set_fetches opens and closes the measured period, tick
 * moves its start forward while bytes arrive, and stall reports it. One mutex guards the fields
 * that change.
 */
#include "quarn-core/cdn/download_health.hpp"

namespace quarn {

DownloadHealth::DownloadHealth(std::shared_ptr<const std::atomic<std::uint64_t>> received)
    : received_(std::move(received)) {}

std::optional<DownloadHealth::Stall> DownloadHealth::stall() const {
  const std::lock_guard lock(mutex_);
  // The counter is read again here, so a byte that came after the last tick already ends the
  // stall.
  if (!since_ || fetches_ == 0 || received_->load(std::memory_order_relaxed) != received_then_)
    return std::nullopt;
  return Stall{*since_, next_try_, last_error_};
}

void DownloadHealth::attempt_failed(std::string error) {
  const std::lock_guard lock(mutex_);
  last_error_ = std::move(error);
}

void DownloadHealth::tick(std::optional<Clock::time_point> next_try, bool held_here) {
  const std::uint64_t now_received = received_->load(std::memory_order_relaxed);
  const std::lock_guard lock(mutex_);
  next_try_ = next_try;
  if (!since_ || (now_received == received_then_ && !held_here)) return;
  // Bytes came since the last look, or wait here: the quiet, if any, begins now.
  since_ = Clock::now();
  received_then_ = now_received;
  last_error_.clear();
}

void DownloadHealth::set_fetches(std::size_t n) {
  const std::uint64_t now_received = received_->load(std::memory_order_relaxed);
  const std::lock_guard lock(mutex_);
  // Only a step up from zero starts the clock: going from 2 fetches to 3 keeps since_, so a new
  // fetch does not hide a running stall.
  const bool began = fetches_ == 0 && n != 0;
  fetches_ = n;
  if (began) {
    since_ = Clock::now();
    received_then_ = now_received;
    return;
  }
  if (n != 0) return;
  since_.reset();
  next_try_.reset();
  last_error_.clear();
}

}  // namespace quarn
