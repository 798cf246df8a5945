#include <gtest/gtest.h>

#include <chrono>

#include "platform/ratelimit/gcra.hpp"

namespace orvane::platform::ratelimit {
namespace {

using namespace std::chrono_literals;
using Clock = Gcra::Clock;

TEST(Gcra, EmissionIntervals) {
  struct Case {
    std::uint64_t rate;
    std::chrono::nanoseconds interval;
  };
  const Case cases[] = {
      {1, 1s}, {0, 1s}, {3, 333333333ns}, {100000, 10000ns}, {1000000000, 1ns}, {4294967295, 0ns},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Gcra(c.rate, 10).emission_interval(), c.interval) << c.rate;
  }
}

TEST(Gcra, BurstThenRate) {
  // 1000 cells a second, bursts of 100.
  Gcra g(1000, 100);
  const auto t0 = Clock::now();
  EXPECT_FALSE(g.admit(100, t0)) << "a full burst passes at once";
  auto next = g.admit(1, t0);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next - t0, 1ms);
  EXPECT_TRUE(g.admit(50, t0 + 49ms));
  EXPECT_FALSE(g.admit(50, t0 + 50ms));
  // Refusals record nothing.
  auto again = g.admit(10, t0 + 50ms);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again - t0, 60ms);
  EXPECT_EQ(g.admit(101, t0 + 10s), Clock::time_point::max()) << "more than a burst never passes";
  // After a long idle time only a burst is saved up.
  EXPECT_FALSE(g.admit(100, t0 + 10s));
  EXPECT_TRUE(g.admit(1, t0 + 10s));
}

TEST(Gcra, AverageRateOverManyRequests) {
  Gcra g(1'000'000, 65536);
  auto t = Clock::now();
  const auto start = t;
  std::uint64_t sent = 0;
  while (sent < 10'000'000) {
    if (auto wait = g.admit(16384, t)) {
      t = *wait;
      continue;
    }
    sent += 16384;
  }
  const double seconds = std::chrono::duration<double>(t - start).count();
  // The first burst is free; the rest at the rate.
  EXPECT_NEAR(seconds, (10'000'000.0 - 65536) / 1e6, 0.02);
}

// Rates whose emission interval is not a whole number of nanoseconds (100 MiB/s is 9.54 ns a
// byte) still hold: the cost is rounded once per request, not once per cell.
TEST(Gcra, FractionalIntervalsKeepTheRate) {
  for (const std::uint64_t rate : {3ull, 41'943'040ull, 104'857'600ull, 400'000'000ull}) {
    Gcra g(rate, 65536);
    auto t = Clock::now();
    const auto start = t;
    const std::uint64_t total = std::max<std::uint64_t>(rate * 2, 65536 * 4);
    std::uint64_t sent = 0;
    while (sent < total) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(16384, total - sent));
      if (auto wait = g.admit(n, t)) {
        t = *wait;
        continue;
      }
      sent += n;
    }
    const double seconds = std::chrono::duration<double>(t - start).count();
    const double expected = static_cast<double>(total - std::min<std::uint64_t>(total, 65536)) /
                            static_cast<double>(rate);
    EXPECT_NEAR(seconds / expected, 1.0, 0.001) << rate;
  }
}

TEST(Gcra, AnUnlimitedRateAdmitsEverything) {
  Gcra g(4294967295, 10);
  const auto t = Clock::now();
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(g.admit(10, t));
}

}  // namespace
}  // namespace orvane::platform::ratelimit
