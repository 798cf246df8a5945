/*
 * Holds callers to one byte rate shared by all copies of the handle. Setting a cap puts a fresh
 * limiter in the shared state. consume() copies that state once and then sleeps without the mutex,
 * so a waiting thread doesn't hold up a change of cap.
 */
#include "quarn-core/cdn/bandwidth_limiter.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/ratelimit/gcra.hpp"

namespace quarn {

namespace {

using orvane::platform::ratelimit::Gcra;

constexpr std::uint32_t kMinBurst = 65536;
constexpr std::uint64_t kSmallRate = 262144;
constexpr std::uint64_t kMaxCells = 4294967295u;

}  // namespace

struct BandwidthLimiter::Shared {
  mutable std::mutex mutex;
  Snapshot current;
};

BandwidthLimiter::BandwidthLimiter(std::uint32_t configured_burst)
    : shared_(std::make_shared<Shared>()), configured_burst_(configured_burst) {}

void BandwidthLimiter::set_rate_limit(std::optional<std::uint64_t> cap) const {
  Snapshot next;
  if (cap && *cap != 0) {
    const std::uint64_t r = *cap;
    const std::uint32_t b0 = std::max(configured_burst_, kMinBurst);
    // A cap of 1,000,000 with a configured burst of 4 MiB gives 250,000; at 262,144 the quarter is
    // exactly kMinBurst, so no cap gets less.
    const std::uint32_t burst =
        r < kSmallRate ? kMinBurst
                       : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                             std::min<std::uint64_t>(r / 4, kMaxCells), b0));
    next.limiter = std::make_shared<Gcra>(std::min(r, kMaxCells), burst);
    next.burst = burst;
  }
  // Built before the lock is taken; swapped under it.
  const std::lock_guard lock(shared_->mutex);
  // The old limiter ends up in `next`, which outlives the lock, so it is let go after the unlock.
  std::swap(shared_->current, next);
}

BandwidthLimiter::Snapshot BandwidthLimiter::snapshot() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->current;
}

void BandwidthLimiter::consume(std::uint64_t n) const {
  const Snapshot s = snapshot();
  if (!s.limiter || n == 0) return;
  while (n > 0) {
    // With a burst of 65,536, 150,000 bytes go as 65,536, 65,536 and 18,928.
    const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.burst, n));
    while (auto when = s.limiter->admit(take)) std::this_thread::sleep_until(*when);
    n -= take;
  }
}

}  // namespace quarn
