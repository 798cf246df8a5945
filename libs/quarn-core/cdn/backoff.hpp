#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn {

// Exponential back-off with jitter: the n-th delay is initial × 2^(n−1), never above the maximum,
// then multiplied by (1 + r) with r drawn from [0, 1) for each delay.
struct BackoffPolicy {
  std::chrono::milliseconds initial{500};
  std::chrono::milliseconds maximum{30'000};
  unsigned retries = 4;
  bool jitter = true;
};

// The delays of one call, in order; none once `retries` of them were used.
class BackoffSchedule {
 public:
  explicit BackoffSchedule(const BackoffPolicy& policy) : policy_(policy) {}
  std::optional<std::chrono::nanoseconds> next();
  unsigned used() const { return used_; }

 private:
  BackoffPolicy policy_;
  unsigned used_ = 0;
};

// A Retry-After value in whole seconds: only decimal digits with an optional leading "+", and no
// other character (an HTTP date, a fraction, a sign or spaces give none), fitting 64 bits.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

}  // namespace quarn
