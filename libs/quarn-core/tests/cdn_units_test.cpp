#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/ratelimit/gcra.hpp"
#include "quarn-core/cdn/adaptive_concurrency.hpp"
#include "quarn-core/cdn/backoff.hpp"
#include "quarn-core/cdn/bandwidth_limiter.hpp"
#include "quarn-core/cdn/buffer_pool.hpp"
#include "quarn-core/cdn/object_bound.hpp"
#include "quarn-core/cdn/download_health.hpp"
#include "quarn-core/cdn/url_redaction.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using orvane::platform::sync::Permits;

TEST(Backoff, DoublesUpToTheMaximumThenEnds) {
  BackoffSchedule plain(BackoffPolicy{500ms, 30s, 4, false});
  EXPECT_EQ(plain.next(), std::chrono::nanoseconds(500ms));
  EXPECT_EQ(plain.next(), std::chrono::nanoseconds(1s));
  EXPECT_EQ(plain.next(), std::chrono::nanoseconds(2s));
  EXPECT_EQ(plain.next(), std::chrono::nanoseconds(4s));
  EXPECT_FALSE(plain.next()) << "a fifth request finds the schedule exhausted";

  BackoffSchedule capped(BackoffPolicy{500ms, 1500ms, 6, false});
  const std::chrono::nanoseconds want[] = {500ms, 1000ms, 1500ms, 1500ms, 1500ms, 1500ms};
  for (auto w : want) EXPECT_EQ(capped.next(), w);

  for (int run = 0; run < 200; ++run) {
    BackoffSchedule jittered(BackoffPolicy{500ms, 30s, 4, true});
    for (int n = 0; n < 4; ++n) {
      const auto base = std::chrono::nanoseconds(500ms) * (1 << n);
      const auto d = *jittered.next();
      EXPECT_GE(d, base);
      EXPECT_LT(d, 2 * base);
    }
  }
}

TEST(Backoff, RetryAfterValues) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> seconds;
  };
  const Case cases[] = {
      {"2", 2},
      {"+3", 3},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"3.5", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"++3", std::nullopt},
      {"3\t", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"3\x7f", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.seconds) << c.value;
}

TEST(AdaptiveConcurrency, HalvesOnThrottlingAndGrowsEveryTenSuccesses) {
  AdaptiveConcurrency c;
  EXPECT_EQ(c.limit(), 8u);
  EXPECT_EQ(c.semaphore()->available(), 8u);
  Permits held = c.semaphore()->acquire(1);
  const unsigned want[] = {4, 2, 1, 1};
  for (unsigned w : want) {
    c.on_throttled();
    EXPECT_EQ(c.limit(), w);
    EXPECT_EQ(c.semaphore()->available() + 1, w) << "limit equals the permits owned";
  }
  c.give_back(std::move(held));
  for (int i = 0; i < 9; ++i) c.on_success();
  EXPECT_EQ(c.limit(), 1u);
  c.on_success();
  EXPECT_EQ(c.limit(), 2u);
  EXPECT_EQ(c.semaphore()->available(), 2u);
  c.on_throttled();
  for (int i = 0; i < 9; ++i) c.on_success();
  EXPECT_EQ(c.limit(), 1u) << "a failure starts the count again";
}

TEST(AdaptiveConcurrency, StaysBetweenOneAndSixtyFour) {
  AdaptiveConcurrency c;
  for (int i = 0; i < 600; ++i) c.on_success();
  EXPECT_EQ(c.limit(), 64u);
  EXPECT_EQ(c.semaphore()->available(), 64u);
  for (int i = 0; i < 10; ++i) c.on_success();
  EXPECT_EQ(c.limit(), 64u);
  for (int i = 0; i < 10; ++i) c.on_throttled();
  EXPECT_EQ(c.limit(), 1u);
  EXPECT_EQ(c.semaphore()->available(), 1u);
}

// With every permit busy (and more fetches waiting), a throttle still lowers the limit: the
// permits are collected as the fetches in flight give them back.
TEST(AdaptiveConcurrency, APermitHeldIsCollectedWhenItComesBack) {
  AdaptiveConcurrency c;
  std::vector<Permits> busy;
  for (int i = 0; i < 8; ++i) busy.push_back(c.semaphore()->acquire(1));
  int granted = 0;
  for (int i = 0; i < 3; ++i) c.semaphore()->acquire_async(1, [&](Permits p) {
    ++granted;
    c.give_back(std::move(p));
  });
  c.on_throttled();
  EXPECT_EQ(c.limit(), 4u);
  for (int i = 0; i < 4; ++i) c.give_back(std::move(busy[static_cast<std::size_t>(i)]));
  EXPECT_EQ(granted, 0) << "the first four permits back pay the debt";
  c.give_back(std::move(busy[4]));
  EXPECT_EQ(granted, 3) << "the waiters then run one after another on the permit";
  busy.clear();
  EXPECT_EQ(c.semaphore()->available(), 4u);
  // A rise while a debt is open cancels one owed permit instead of adding one.
  std::vector<Permits> again;
  for (int i = 0; i < 4; ++i) again.push_back(c.semaphore()->acquire(1));
  c.on_throttled();  // 4 -> 2, two owed
  for (int i = 0; i < 10; ++i) c.on_success();  // 2 -> 3, one owed
  EXPECT_EQ(c.limit(), 3u);
  for (auto& p : again) c.give_back(std::move(p));
  EXPECT_EQ(c.semaphore()->available(), 3u);
}

TEST(BandwidthLimiter, CapsAndBursts) {
  struct Case {
    std::optional<std::uint64_t> cap;
    std::uint32_t configured;
    std::uint32_t burst;  // 0: unlimited
    std::chrono::nanoseconds interval;
  };
  const Case cases[] = {
      {std::nullopt, 4194304, 0, {}},
      {0, 4194304, 0, {}},
      {1, 4194304, 65536, 1s},
      {100000, 4194304, 65536, 10000ns},
      {262143, 4194304, 65536, 3814ns},
      {262144, 4194304, 65536, 3814ns},
      {8388608, 4194304, 2097152, 119ns},
      {104857600, 4194304, 4194304, 9ns},
      {104857600, 1000, 65536, 9ns},
      {20000000000, 4194304, 4194304, 0ns},
  };
  for (const auto& c : cases) {
    BandwidthLimiter l = new_rate_limiter(c.configured);
    set_rate_limit(l, 5000);
    set_rate_limit(l, c.cap);
    const auto s = l.snapshot();
    if (c.burst == 0) {
      EXPECT_FALSE(s.limiter);
      continue;
    }
    ASSERT_TRUE(s.limiter);
    EXPECT_EQ(s.burst, c.burst) << *c.cap;
    EXPECT_EQ(s.limiter->burst(), c.burst) << *c.cap;
    EXPECT_EQ(s.limiter->emission_interval(), c.interval) << *c.cap;
  }
}

TEST(BandwidthLimiter, APieceLargerThanTheBurstPassesInSlices) {
  BandwidthLimiter l = new_rate_limiter(4194304);
  consume(l, 10'000'000);  // unlimited: at once
  // 200000 bytes a second with bursts of 64 KiB: 5 µs a byte.
  set_rate_limit(l, 200'000);
  const auto t0 = std::chrono::steady_clock::now();
  // Two bursts: the first passes at once, the second waits for 65536 cells.
  consume(l, 2 * 65536);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 320ms);
  EXPECT_LT(took, 600ms);
  // A copy shares the state: the burst is used up.
  const BandwidthLimiter copy = l;
  EXPECT_TRUE(copy.snapshot().limiter->admit(65536));
}

// What a player is told follows the time since the last byte, whatever the server does: a
// server that holds the connection without answering fails no attempt for a long while, and one
// that refuses fails them at once; both are one stall from the last byte (or from the start of
// the fetches) until a byte comes or nothing is fetched.
TEST(DownloadHealth, AStallLastsFromTheLastByteWhateverTheAttemptsDo) {
  using Clock = DownloadHealth::Clock;
  auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
  DownloadHealth health(received);
  EXPECT_FALSE(health.stall()) << "nothing fetched, nothing waited for";
  const auto before_start = Clock::now();
  health.set_fetches(3);
  const auto begun = health.stall();
  ASSERT_TRUE(begun) << "fetches under way with no byte yet, no attempt failed";
  EXPECT_GE(begun->since, before_start);
  EXPECT_TRUE(begun->last_error.empty());
  EXPECT_FALSE(begun->next_try);

  // An attempt that fails, and a tick that tells of the next try, leave when it began.
  const auto at = Clock::now() + std::chrono::seconds(4);
  health.attempt_failed("network: Connection refused");
  health.tick(at);
  const auto failing = health.stall();
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->since, begun->since);
  EXPECT_EQ(failing->next_try, at);
  EXPECT_EQ(failing->last_error, "network: Connection refused");
  health.set_fetches(2);
  EXPECT_EQ(health.stall()->since, begun->since) << "fewer fetches, the same quiet";

  // A byte came: no stall from then on, and the next tick begins the quiet anew.
  *received += 1;
  EXPECT_FALSE(health.stall());
  const auto before_tick = Clock::now();
  health.tick(std::nullopt);
  const auto after_byte = health.stall();
  ASSERT_TRUE(after_byte);
  EXPECT_GE(after_byte->since, before_tick);
  EXPECT_TRUE(after_byte->last_error.empty()) << "an error of before the byte";
  EXPECT_FALSE(after_byte->next_try);
  health.tick(std::nullopt);
  EXPECT_EQ(health.stall()->since, after_byte->since) << "a tick without bytes moves nothing";
  // A piece held back by the bandwidth cap is the client's own wait: as good as a byte.
  const auto before_held = Clock::now();
  health.tick(std::nullopt, true);
  EXPECT_GE(health.stall()->since, before_held);

  // With nothing left to fetch, nothing waits for the server; later fetches begin anew.
  health.set_fetches(0);
  EXPECT_FALSE(health.stall());
  const auto before_again = Clock::now();
  health.set_fetches(1);
  const auto again = health.stall();
  ASSERT_TRUE(again);
  EXPECT_GE(again->since, before_again);
}

TEST(UrlRedaction, QueriesNeverShow) {
  EXPECT_EQ(redact_url("https://cdn.example/m/1.manifest?X-Sig=abc&X-Exp=1"),
            "https://cdn.example/m/1.manifest");
  EXPECT_EQ(redact_url("https://cdn.example/a#frag"), "https://cdn.example/a");
  EXPECT_EQ(redact_url("https://cdn.example/a"), "https://cdn.example/a");
  const std::string url = "http://h/x?sig=S3CR3T";
  EXPECT_EQ(scrub_url("failed for http://h/x?sig=S3CR3T: reset", url), "failed for http://h/x: reset");
  EXPECT_EQ(scrub_url("bad query sig=S3CR3T", url), "bad query [redacted]");
  EXPECT_EQ(scrub_url("nothing here", "http://h/x"), "nothing here");
}

// A chunk's buffer is of its own size: a whole chunk's takes exactly its bound, a short one's a
// buffer within a quarter of its own bound, and either holds the chunk's plaintext too.
TEST(BufferPool, AChunkTakesABufferOfItsOwnSizeClass) {
  BufferPool pool;
  for (std::uint64_t length :
       {std::uint64_t{1}, std::uint64_t{500}, std::uint64_t{4096}, std::uint64_t{48} << 10,
        std::uint64_t{50000}, std::uint64_t{96} << 10, std::uint64_t{1} << 20,
        std::uint64_t{4} << 20}) {
    SCOPED_TRACE(length);
    const auto bound = static_cast<std::size_t>(chunk_object_bound(length));
    const std::size_t c = BufferPool::size_class(bound);
    EXPECT_GE(c, bound);
    EXPECT_LE(c, std::max<std::size_t>(bound * 5 / 4, chunk_object_bound(4096)));
    EXPECT_EQ(pool.take(bound).capacity(), c);
    EXPECT_LE(pool.take(static_cast<std::size_t>(length)).capacity(), c);
  }
  EXPECT_EQ(BufferPool::size_class(chunk_object_bound(1 << 20)), chunk_object_bound(1 << 20));
  EXPECT_EQ(BufferPool::size_class(chunk_object_bound(48 << 10)), chunk_object_bound(48 << 10));
  // Beyond the classes: exactly what was asked.
  EXPECT_EQ(BufferPool::size_class(std::size_t{64} << 20), std::size_t{64} << 20);
}

// What the pool has lent and keeps idle stays within its bytes: the buffers of chunks finished
// at once are kept for the next ones while those still out are fewer, and a new buffer of a class
// with none idle lets idle ones of other classes go.
TEST(BufferPool, WhatItLendsAndKeepsStaysWithinItsBytes) {
  const std::size_t whole = chunk_object_bound(1 << 20);
  BufferPool pool(2 * whole);
  auto big = pool.take(whole);
  const auto* big_at = big.data();
  pool.give(std::move(big));
  EXPECT_EQ(pool.idle(), 1u);
  // A short chunk gets a buffer of its own class, not the idle whole one.
  auto small = pool.take(1000);
  EXPECT_NE(small.data(), big_at);
  EXPECT_LT(small.capacity(), whole);
  pool.give(std::move(small));
  auto again = pool.take(whole);
  EXPECT_EQ(again.data(), big_at) << "the idle buffer of the class is reused";
  EXPECT_EQ(again.size(), 0u);
  pool.give(std::move(again));

  std::vector<BufferPool::Buffer> held;
  for (int i = 0; i < 3; ++i) held.push_back(pool.take(whole));
  EXPECT_EQ(pool.lent_bytes(), 3 * whole);
  EXPECT_EQ(pool.idle(), 0u) << "the idle short one went for the new whole ones";
  // With two still out, a third kept would be more than the pool's bytes.
  pool.give(std::move(held[0]));
  EXPECT_EQ(pool.idle(), 0u);
  pool.give(std::move(held[1]));
  pool.give(std::move(held[2]));
  EXPECT_EQ(pool.idle_bytes(), 2 * whole);
  EXPECT_EQ(pool.lent_bytes(), 0u);

  auto other = pool.take(100000);
  EXPECT_EQ(pool.idle_bytes(), whole);
  EXPECT_LE(pool.lent_bytes() + pool.idle_bytes(), 2 * whole);
}

// A new buffer's pages become present only as they are written: a buffer of the most an object
// may take costs what the object fills of it.
TEST(BufferPool, ANewBufferHasNoPageBeforeItIsWritten) {
  BufferPool pool;
  auto b = pool.take(chunk_object_bound(std::size_t{4} << 20));
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto resident = [&] {
    std::vector<unsigned char> in((b.capacity() + page - 1) / page);
    EXPECT_EQ(::mincore(b.data(), b.capacity(), in.data()), 0) << std::strerror(errno);
    return std::ranges::count_if(in, [](unsigned char v) { return (v & 1) != 0; });
  };
  EXPECT_EQ(resident(), 0);
  b.resize(3 * page + 1);
  std::memset(b.data(), 1, b.size());
  EXPECT_EQ(resident(), 4);
}

}  // namespace
}  // namespace quarn
