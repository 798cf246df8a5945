/*
 * Gives the wait before a retry, from a doubling schedule that uses up one retry per call or from
 * the text of a Retry-After value, and nullopt when there is none to give.
 */
#include "quarn-core/cdn/backoff.hpp"

#include <algorithm>
#include <random>

namespace quarn {

namespace {

float jitter_factor() {
  thread_local std::minstd_rand rng(std::random_device{}());
  return 1.0f + std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
}

}  // namespace

std::optional<std::chrono::nanoseconds> BackoffSchedule::next() {
  if (used_ >= policy_.retries) return std::nullopt;
  const unsigned shift = std::min(used_, 40u);
  ++used_;
  const auto initial = std::chrono::nanoseconds(policy_.initial);
  const auto maximum = std::chrono::nanoseconds(policy_.maximum);
  std::chrono::nanoseconds d = maximum;
  // Shifting the maximum down keeps the product below from overflowing: with 500 ms and 30 s,
  // shift 5 gives 16 s, while shift 6 fails the test and leaves the maximum.
  if (initial.count() > 0 && (maximum.count() >> shift) >= initial.count())
    d = initial * (std::int64_t{1} << shift);
  d = std::min(d, maximum);
  if (policy_.jitter) {
    d = std::chrono::nanoseconds(
        static_cast<std::int64_t>(static_cast<double>(d.count()) * jitter_factor()));
  }
  return d;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return std::nullopt;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap: after 1844674407370955161 a 5 still
    // fits, a 6 gives none.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace quarn
