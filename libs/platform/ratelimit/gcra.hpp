#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace orvane::platform::ratelimit {

// The generic cell rate algorithm: a quota of `rate` cells per second with bursts of up to
// `burst` cells. It keeps one instant, the theoretical arrival time of the next cell, so asking
// costs one compare-and-swap and several threads may ask at once.
class Gcra {
 public:
  using Clock = std::chrono::steady_clock;

  // `rate` and `burst` of 0 count as 1. The emission interval is one second divided by the rate
  // in whole nanoseconds, rounded down; a rate above 10^9 has an interval of 0 and admits all.
  // Below that, `n` cells cost n seconds divided by the rate, rounded down once per request and
  // not once per cell: at 100 MiB/s a whole-nanosecond interval would let 6% more through.
  Gcra(std::uint64_t rate, std::uint32_t burst);

  // Admits `n` cells at `now` and records them, giving none; or, refused, gives the earliest
  // instant at which they would be admitted (nothing is recorded). More cells than the burst
  // are never admitted: the instant is then Clock::time_point::max().
  std::optional<Clock::time_point> admit(std::uint32_t n, Clock::time_point now = Clock::now());

  std::chrono::nanoseconds emission_interval() const { return std::chrono::nanoseconds(t_); }
  std::uint32_t burst() const { return burst_; }

 private:
  std::int64_t cost(std::uint32_t n) const;  // ns that n cells take at the rate

  std::int64_t rate_;  // cells per second
  std::int64_t t_;     // ns per cell, rounded down; 0: unlimited
  std::int64_t tau_;   // ns of tolerance: burst cells
  std::uint32_t burst_;
  std::atomic<std::int64_t> tat_;  // ns on the clock's own scale
};

}  // namespace orvane::platform::ratelimit
