#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace orvane::platform::ratelimit {
class Gcra;
}

namespace quarn {

// The application's one cap on received bytes, shared by every client of every install run: a
// cheap handle, all copies share one state. Unlimited until a cap is set.
class BandwidthLimiter {
 public:
  // The limiter a piece of body is admitted under, copied at the piece's start so that a cap
  // changed meanwhile applies to later pieces only. No limiter: unlimited.
  struct Snapshot {
    std::shared_ptr<orvane::platform::ratelimit::Gcra> limiter;
    std::uint32_t burst = 0;
  };

  explicit BandwidthLimiter(std::uint32_t configured_burst);

  // None or 0 lifts the cap. Otherwise the rate is the cap (at most 2^32 − 1 cells per second)
  // and the burst 64 KiB below 256 KiB/s, else a quarter of the cap up to the configured burst
  // (at least 64 KiB).
  void set_rate_limit(std::optional<std::uint64_t> cap) const;
  Snapshot snapshot() const;
  // Returns once `n` bytes may pass, in slices of at most the burst. Blocking.
  void consume(std::uint64_t n) const;

  std::uint32_t configured_burst() const { return configured_burst_; }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::uint32_t configured_burst_;
};

// Application start uses a configured burst of 4 MiB.
inline BandwidthLimiter new_rate_limiter(std::uint32_t configured_burst) {
  return BandwidthLimiter(configured_burst);
}
inline void set_rate_limit(const BandwidthLimiter& limiter, std::optional<std::uint64_t> cap) {
  limiter.set_rate_limit(cap);
}
inline void consume(const BandwidthLimiter& limiter, std::uint64_t n) {
  limiter.consume(n);
}

}  // namespace quarn
