/*
 * Limits request rates with a single atomic instant. The constructor derives a tolerance from rate
 * and burst; admit() advances the instant by the request's cost, unless that would put it further
 * ahead of `now` than the tolerance.
 */
#include "platform/ratelimit/gcra.hpp"

#include <algorithm>
#include <limits>

namespace orvane::platform::ratelimit {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

}  // namespace

Gcra::Gcra(std::uint64_t rate, std::uint32_t burst)
    : rate_(static_cast<std::int64_t>(
          std::clamp<std::uint64_t>(rate, 1, static_cast<std::uint64_t>(kSecond)))),
      t_(rate > static_cast<std::uint64_t>(kSecond) ? 0 : kSecond / rate_),
      tau_(0),
      burst_(std::max<std::uint32_t>(burst, 1)),
      tat_(std::numeric_limits<std::int64_t>::min() / 2) {
  tau_ = cost(burst_);
}

std::int64_t Gcra::cost(std::uint32_t n) const {
  // n < 2^32 and 10^9 < 2^30: the product fits.
  return t_ == 0 ? 0 : static_cast<std::int64_t>(n) * kSecond / rate_;
}

std::optional<Gcra::Clock::time_point> Gcra::admit(std::uint32_t n, Clock::time_point now) {
  if (n > burst_) return Clock::time_point::max();
  if (t_ == 0) return std::nullopt;
  const std::int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch())
                             .count();
  const std::int64_t increment = cost(n);
  std::int64_t tat = tat_.load(std::memory_order_relaxed);
  while (true) {
    // At rate 10 and burst 5, tau_ is 500 ms: five single cells pass at one t, and the sixth makes
    // next t + 600 ms, so it is refused until t + 100 ms.
    const std::int64_t next = std::max(tat, t) + increment;
    const std::int64_t earliest = next - tau_;
    if (earliest > t) {
      return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
          std::chrono::nanoseconds(earliest)));
    }
    // A failed exchange reloads tat, so the loop decides again from the newer value.
    if (tat_.compare_exchange_weak(tat, next, std::memory_order_relaxed)) return std::nullopt;
  }
}

}  // namespace orvane::platform::ratelimit
