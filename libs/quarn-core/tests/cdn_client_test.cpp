// The CDN client against the fake CDN on loopback: retries, back-off, Retry-After, the block
// headers, adaptive concurrency and stops, with every duration shortened.
#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "fakes/fake_cdn.hpp"
#include "platform/sync/shared_flag.hpp"
#include "quarn-core/cdn/cdn_client.hpp"
#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/crypto/object_cipher.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "test_helpers.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using orvane::testing::CdnReply;
using orvane::testing::CdnRequest;
using orvane::testing::FakeCdn;
using orvane::testing::TempDir;
using orvane::testing::write_file;
using Clock = std::chrono::steady_clock;

// What the tests' objects may hold: more than any of them.
constexpr std::uint64_t kBody = 1 << 20;

// A back-off unit of 20 ms and a Retry-After second of 200 ms keep the two apart in timings.
// Only lower bounds on waits are exact: a busy machine may always take longer, so upper bounds are
// loose and the read time-out is long enough that a slow fake is not taken for a stall.
CdnTiming fast_timing() {
  CdnTiming t;
  t.connect_timeout = 2000ms;
  t.read_timeout = 3000ms;
  t.initial_backoff = 20ms;
  t.max_backoff = 1000ms;
  t.retry_after_second = 200ms;
  t.watch_interval = 20ms;
  return t;
}

struct Cdn {
  TempDir dir;
  FakeCdn fake{dir.path()};

  // A stored object at `path` (which begins with "/").
  void put(const std::string& path, std::string_view body) {
    std::filesystem::create_directories((dir / path.substr(1)).parent_path());
    write_file(dir / path.substr(1), body);
  }

  std::shared_ptr<CdnClient> client(std::string base = {}, CdnTiming timing = fast_timing()) {
    auto c = CdnClient::create(base.empty() ? fake.base_url() : base, 1 << 20,
                               "orvane-launcher/test", timing);
    EXPECT_TRUE(c);
    return *c;
  }
};

// The client's waits between requests, as the fake sees them: from one answer to the next
// arrival. Arrivals alone can be closer than the wait when the server takes up the first late.
std::vector<Clock::duration> gaps(const std::vector<CdnRequest>& rs) {
  std::vector<Clock::duration> out;
  for (std::size_t i = 1; i < rs.size(); ++i) out.push_back(rs[i].at - rs[i - 1].answered);
  return out;
}

TEST(CdnClient, TheObjectPathFollowsTheBaseWithoutItsSlashes) {
  Cdn cdn;
  cdn.put("/depot/1/c/abc", "payload");
  auto client = cdn.client(cdn.fake.base_url() + "///");
  EXPECT_EQ(client->base_url(), cdn.fake.base_url());
  auto got = client->fetch_object("/depot/1/c/abc", kBody);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(test::as_text(*got), "payload");
  const auto rs = cdn.fake.requests();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].path, "/depot/1/c/abc");
  EXPECT_EQ(rs[0].header("User-Agent"), "orvane-launcher/test");
  EXPECT_EQ(client->received_bytes()->load(), 7u);
}

TEST(CdnClient, StatusesThatAreNotRetriedFailAtOnce) {
  for (int status : {404, 403, 400, 410, 302}) {
    Cdn cdn;
    cdn.fake.always("/depot/1/c/x", CdnReply::status_only(status));
    auto client = cdn.client();
    auto got = client->fetch_object("/depot/1/c/x", kBody);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ContentError::Kind::cdn_status) << status;
    EXPECT_EQ(got.error().status(), status);
    EXPECT_EQ(got.error().url(), cdn.fake.base_url() + "/depot/1/c/x");
    EXPECT_EQ(got.error().message(),
              fmt::format("cdn error: {} for {}/depot/1/c/x", status, cdn.fake.base_url()));
    EXPECT_EQ(cdn.fake.requests().size(), 1u) << "not retried";
    EXPECT_EQ(client->concurrency_limit(), 8u) << "no change of the limit";
    EXPECT_EQ(client->received_bytes()->load(), 0u) << "an error page is not counted";
  }
}

TEST(CdnClient, ServiceUnavailableFourTimesThenSuccess) {
  Cdn cdn;
  cdn.put("/depot/1/c/x", "ok");
  cdn.fake.script("/depot/1/c/x", {CdnReply::status_only(503), CdnReply::status_only(503),
                                   CdnReply::status_only(500), CdnReply::status_only(503)});
  auto client = cdn.client();
  auto got = client->fetch_object("/depot/1/c/x", kBody);
  ASSERT_TRUE(got) << got.error().message();
  const auto rs = cdn.fake.requests();
  ASSERT_EQ(rs.size(), 5u);
  // 20, 40, 80 and 160 ms, each stretched by a factor between 1 and 2.
  const auto g = gaps(rs);
  for (std::size_t i = 0; i < g.size(); ++i) {
    const auto base = 20ms * (1 << i);
    EXPECT_GE(g[i], base) << i;
    EXPECT_LT(g[i], 2 * base + 1500ms) << i;
  }
  // The other seven permits were free: 8, 4, 2, 1, 1.
  EXPECT_EQ(client->concurrency_limit(), 1u);
  // The success above was the first of ten.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(client->fetch_object("/depot/1/c/x", kBody));
  EXPECT_EQ(client->concurrency_limit(), 2u);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(client->fetch_object("/depot/1/c/x", kBody));
  EXPECT_EQ(client->concurrency_limit(), 3u);
}

TEST(CdnClient, FiveTransportFailuresExhaustTheRetries) {
  Cdn cdn;
  cdn.put("/depot/1/c/x", std::string(5000, 'x'));
  cdn.fake.always("/depot/1/c/x", CdnReply::cut_after(100));
  auto client = cdn.client();
  auto got = client->fetch_object("/depot/1/c/x", kBody);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ContentError::Kind::cdn_retries_exhausted);
  EXPECT_EQ(got.error().url(), cdn.fake.base_url() + "/depot/1/c/x");
  EXPECT_TRUE(got.error().last_error().starts_with("network: ")) << got.error().last_error();
  EXPECT_EQ(cdn.fake.requests().size(), 5u);
}

TEST(CdnClient, ABodyCutOrStalledIsFetchedAgain) {
  struct Case {
    const char* name;
    CdnReply fault;
  };
  const Case cases[] = {
      {"cut mid-stream", CdnReply::cut_after(1000)},
      {"stalled past the read time-out", CdnReply::stall(1000, 6000ms)},
      {"head too late", [] {
         CdnReply r;
         r.head_delay = 6000ms;
         return r;
       }()},
  };
  for (const auto& c : cases) {
    Cdn cdn;
    const std::string body = test::as_text(test::pattern(300000));
    cdn.put("/depot/1/c/x", body);
    cdn.fake.script("/depot/1/c/x", {c.fault});
    auto client = cdn.client();
    auto got = client->fetch_object("/depot/1/c/x", kBody);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(test::as_text(*got), body) << c.name;
    EXPECT_EQ(cdn.fake.requests().size(), 2u) << c.name;
  }
}

TEST(CdnClient, RetryAfterForms) {
  struct Case {
    std::string value;
    bool obeyed;
    std::chrono::milliseconds wait;  // when obeyed
  };
  const Case cases[] = {
      {"3", true, 600ms},   {"+3", true, 600ms},  {"0", true, 0ms},
      {"3.5", false, {}},   {"-1", false, {}},    {"", false, {}},
      {" 3x", false, {}},   {"+", false, {}},     {"Wed, 21 Oct 2015 07:28:00 GMT", false, {}},
      {"99999999999999999999999", false, {}},
  };
  for (const auto& c : cases) {
    Cdn cdn;
    cdn.put("/depot/1/c/x", "ok");
    cdn.fake.script("/depot/1/c/x", {CdnReply::retry_after(429, c.value)});
    auto client = cdn.client();
    ASSERT_TRUE(client->fetch_object("/depot/1/c/x", kBody)) << c.value;
    const auto g = gaps(cdn.fake.requests());
    ASSERT_EQ(g.size(), 1u) << c.value;
    if (c.obeyed) {
      EXPECT_GE(g[0], c.wait) << c.value;
      EXPECT_LT(g[0], c.wait + 1500ms) << c.value;
    } else {
      // The back-off schedule's first delay: 20 to 40 ms, well below a three-second wait.
      EXPECT_GE(g[0], 20ms) << c.value;
      EXPECT_LT(g[0], 550ms) << c.value;
    }
  }
}

TEST(CdnClient, RetryAfterDoesNotCountAgainstTheBackOff) {
  Cdn cdn;
  cdn.put("/depot/1/c/x", "ok");
  cdn.fake.script("/depot/1/c/x",
                  std::vector<CdnReply>(10, CdnReply::retry_after(429, "1")));
  auto client = cdn.client();
  auto got = client->fetch_object("/depot/1/c/x", kBody);
  ASSERT_TRUE(got) << got.error().message();
  const auto g = gaps(cdn.fake.requests());
  ASSERT_EQ(g.size(), 10u);
  for (const auto d : g) EXPECT_GE(d, 200ms);
}

// A CDN that sends its objects on to storage elsewhere: followed up to five times, with the
// block headers only while the origin stays the same, and never to plain http outside loopback.
TEST(CdnClient, RedirectsAreFollowedToStorage) {
  Cdn cdn;
  Cdn storage;
  storage.put("/store/x", "from storage");
  cdn.put("/depot/1/c/here", "same origin");
  auto client = cdn.client();
  client->set_block_headers({{"X-Block-Token", "secret-token-42"}});
  const std::string elsewhere = storage.fake.base_url() + "/store/x";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, CdnReply>> hops;  // path on the CDN, its reply
    std::optional<std::string> body;                     // none: the fetch fails
    std::string error;
  };
  const Case cases[] = {
      {"to another origin", {{"/depot/1/c/a", CdnReply::redirect(302, elsewhere)}},
       "from storage", ""},
      {"relative, on the same origin",
       {{"/depot/1/c/b", CdnReply::redirect(307, "/depot/1/c/b2")},
        {"/depot/1/c/b2", CdnReply::redirect(308, "here")}},
       "same origin", ""},
      {"plain http outside loopback",
       {{"/depot/1/c/c", CdnReply::redirect(301, "http://cdn.example.invalid/x")}},
       std::nullopt, "is not followed, only https"},
      {"a port that is not a number",
       {{"/depot/1/c/p", CdnReply::redirect(302, "http://127.0.0.1:abc/x")}},
       std::nullopt, "the redirect's Location does not parse"},
      {"six in a row",
       {{"/depot/1/c/d", CdnReply::redirect(302, "/depot/1/c/d1")},
        {"/depot/1/c/d1", CdnReply::redirect(302, "/depot/1/c/d2")},
        {"/depot/1/c/d2", CdnReply::redirect(302, "/depot/1/c/d3")},
        {"/depot/1/c/d3", CdnReply::redirect(302, "/depot/1/c/d4")},
        {"/depot/1/c/d4", CdnReply::redirect(302, "/depot/1/c/d5")},
        {"/depot/1/c/d5", CdnReply::redirect(302, "/depot/1/c/here")}},
       std::nullopt, "more than 5 redirects"},
  };
  for (const auto& c : cases) {
    cdn.fake.clear();
    storage.fake.clear();
    for (const auto& [path, reply] : c.hops) cdn.fake.always(path, reply);
    auto got = client->fetch_object(c.hops.front().first, kBody);
    if (c.body) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(test::as_text(*got), *c.body) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().message().find(c.error), std::string::npos)
          << c.name << ": " << got.error().message();
    }
    for (const auto& r : cdn.fake.requests())
      EXPECT_EQ(r.header("X-Block-Token"), "secret-token-42") << c.name << " " << r.path;
    EXPECT_EQ(storage.fake.requests().size(), c.body == "from storage" ? 1u : 0u) << c.name;
    for (const auto& r : storage.fake.requests())
      EXPECT_FALSE(r.header("X-Block-Token")) << c.name << " " << r.path;
  }
}

// A body longer than the object may be, announced or not, is cut there and retried; a body
// within the bound is taken whole.
TEST(CdnClient, BodiesAreCutAtTheirBound) {
  Cdn cdn;
  cdn.put("/depot/1/c/x", std::string(1000, 'o'));
  auto client = cdn.client();
  ASSERT_TRUE(client->fetch_object("/depot/1/c/x", 1000));
  for (const auto& reply : {CdnReply::padded(1), CdnReply::without_end()}) {
    cdn.fake.clear();
    cdn.fake.always("/depot/1/c/x", reply);
    auto got = client->fetch_object("/depot/1/c/x", 1000);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ContentError::Kind::cdn_retries_exhausted);
    EXPECT_NE(got.error().last_error().find("larger than the 1000 bytes"), std::string::npos)
        << got.error().last_error();
    EXPECT_EQ(cdn.fake.requests().size(), 5u);
  }
  EXPECT_EQ(chunk_object_bound(65536), ZSTD_compressBound(65536) + 16);
}

// A stored object's body longer than its fetch's own bound, within the longer one, is taken
// with the client's one room beyond the callers' shares: a second such body waits, its transfer
// held, until the first one's room is dropped, while bodies within their own bound go on. One
// longer than the longer bound is cut there.
TEST(CdnClient, BodiesBeyondTheirOwnBoundAreTakenOneAtATime) {
  using Done = std::pair<SealedResult, orvane::platform::sync::Permits>;
  Cdn cdn;
  for (const char* name : {"a", "b", "c"})
    cdn.put(fmt::format("/depot/1/c/{}", name), std::string(3000, *name));
  auto client = cdn.client();
  const auto fetch = [&](const char* name, std::uint64_t own, std::uint64_t longer) {
    auto done = std::make_shared<std::promise<Done>>();
    client->fetch_sealed_async(fmt::format("/depot/1/c/{}", name), own, own, longer, {},
                               [done](SealedResult r, orvane::platform::sync::Permits room) {
                                 done->set_value({std::move(r), std::move(room)});
                               });
    return done->get_future();
  };
  Done a = fetch("a", 1000, 4000).get();
  ASSERT_TRUE(a.first) << a.first.error().message();
  EXPECT_EQ(a.first->size(), 3000u);
  EXPECT_TRUE(a.second);

  auto b = fetch("b", 1000, 4000);
  ASSERT_TRUE(cdn.fake.wait_for("/depot/1/c/b", 1));
  Done c = fetch("c", 3000, 3000).get();
  ASSERT_TRUE(c.first) << c.first.error().message();
  EXPECT_FALSE(c.second) << "within its own bound";
  EXPECT_EQ(b.wait_for(0s), std::future_status::timeout) << "taken beside another";
  a.second.release();
  Done got_b = b.get();
  ASSERT_TRUE(got_b.first) << got_b.first.error().message();
  EXPECT_EQ(test::as_text({got_b.first->begin(), got_b.first->end()}), std::string(3000, 'b'));
  EXPECT_TRUE(got_b.second);
  got_b.second.release();

  cdn.fake.clear();
  Done cut = fetch("a", 1000, 2000).get();
  ASSERT_FALSE(cut.first);
  EXPECT_EQ(cut.first.error().kind(), ContentError::Kind::cdn_retries_exhausted);
  EXPECT_NE(cut.first.error().last_error().find("larger than the 2000 bytes"), std::string::npos)
      << cut.first.error().last_error();
  EXPECT_FALSE(cut.second);
  EXPECT_EQ(cdn.fake.requests().size(), 5u);
}

TEST(CdnClient, TheBlockHeadersGoWithEveryObjectAndNowhereElse) {
  Cdn cdn;
  cdn.put("/depot/1/c/x", "ok");
  cdn.fake.require_header("X-Block-Token", "secret-token-42");
  auto client = cdn.client();
  auto refused = client->fetch_object("/depot/1/c/x", kBody);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status(), 403);

  client->set_block_headers({{"X-Block-Token", "secret-token-42"}, {"X-Other", "2"}});
  ASSERT_TRUE(client->fetch_object("/depot/1/c/x", kBody));
  auto missing = client->fetch_object("/depot/1/c/none", kBody);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status(), 404);
  EXPECT_EQ(missing.error().message().find("secret-token-42"), std::string::npos);
  const auto rs = cdn.fake.requests();
  EXPECT_EQ(rs.back().header("X-Block-Token"), "secret-token-42");
  EXPECT_EQ(rs.back().header("X-Other"), "2");
}

// Pre-signed URLs carry their signature in the query: no error text and no log record may.
TEST(CdnClient, ErrorsAndLogsNeverCarryTheSignature) {
  Cdn cdn;
  cdn.put("/manifests/1/m.manifest", "manifest bytes");
  cdn.fake.require_query("X-Signature", "SIGSECRET");
  orvane::testing::LogCapture logs("trace");
  auto client = cdn.client();
  const std::string signed_url = cdn.fake.base_url() + "/manifests/1/m.manifest?X-Signature=SIGSECRET&X-Expires=9";
  auto ok = client->fetch_url(signed_url);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(test::as_text(*ok), "manifest bytes");

  struct Case {
    const char* name;
    std::string url;
    ContentError::Kind kind;
  };
  const Case cases[] = {
      {"refused", cdn.fake.base_url() + "/manifests/1/m.manifest?X-Signature=WRONG-SIGSECRET",
       ContentError::Kind::cdn_status},
      {"missing", cdn.fake.base_url() + "/manifests/1/gone?X-Signature=SIGSECRET",
       ContentError::Kind::cdn_status},
      {"nobody listens", "http://127.0.0.1:1/manifests/1/m?X-Signature=SIGSECRET",
       ContentError::Kind::cdn_retries_exhausted},
      {"bad URL", "http://127.0.0.1:bad/m?X-Signature=SIGSECRET",
       ContentError::Kind::cdn_retries_exhausted},
  };
  for (const auto& c : cases) {
    auto got = client->fetch_url(c.url);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind(), c.kind) << c.name << ": " << got.error().message();
    EXPECT_EQ(got.error().message().find("SIGSECRET"), std::string::npos)
        << c.name << ": " << got.error().message();
    EXPECT_EQ(got.error().url().find('?'), std::string::npos) << got.error().url();
  }
  EXPECT_EQ(logs.dump().find("SIGSECRET"), std::string::npos) << logs.dump();
}

TEST(CdnClient, AStopEndsALongRetryAfterWaitAtOnce) {
  Cdn cdn;
  cdn.put("/depot/1/d/x", "ok");
  // 1000 Retry-After seconds: 200 s here, 16 minutes in the product.
  cdn.fake.always("/depot/1/d/x", CdnReply::retry_after(503, "1000"));
  auto client = cdn.client();
  orvane::platform::sync::SharedFlag stop;
  std::thread stopper([&] {
    ASSERT_TRUE(cdn.fake.wait_for("/depot", 1));
    std::this_thread::sleep_for(100ms);
    stop.set();
  });
  const auto t0 = Clock::now();
  auto got = client->fetch_object("/depot/1/d/x", kBody, [stop] { return stop.is_set(); });
  stopper.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ContentError::Kind::paused);
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_EQ(cdn.fake.requests().size(), 1u);
}

TEST(CdnClient, AStopEndsAFetchInFlightAndOneNotYetStarted) {
  Cdn cdn;
  cdn.put("/depot/1/c/x", std::string(100000, 'x'));
  // The stall outlasts the read time-out by far, so only the stop can end the fetch soon.
  cdn.fake.always("/depot/1/c/x", CdnReply::stall(10, 60'000ms));
  auto timing = fast_timing();
  timing.read_timeout = 30'000ms;
  auto client = cdn.client({}, timing);
  std::atomic<bool> stop{true};
  auto before = client->fetch_object("/depot/1/c/x", kBody, [&] { return stop.load(); });
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind(), ContentError::Kind::paused);
  EXPECT_TRUE(cdn.fake.requests().empty()) << "a stop seen first sends nothing";

  stop = false;
  std::thread stopper([&] {
    ASSERT_TRUE(cdn.fake.wait_for("/depot", 1));
    std::this_thread::sleep_for(50ms);
    stop = true;
  });
  const auto t0 = Clock::now();
  auto during = client->fetch_object("/depot/1/c/x", kBody, [&] { return stop.load(); });
  stopper.join();
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().kind(), ContentError::Kind::paused);
  EXPECT_LT(Clock::now() - t0, 5s);
  // The permit came back: eight fetches can still run at once.
  EXPECT_EQ(client->concurrency_limit(), 8u);
}

// A reply that reached the client while its thread was held (by a handler that took long, or a
// busy machine that did not run it) for longer than the read time-out is taken from its socket:
// the time-out measures the server's silence, so the object is not asked for again.
TEST(CdnClient, AReplyThatArrivedWhileTheClientWasHeldIsTakenNotAskedAgain) {
  Cdn cdn;
  cdn.put("/depot/1/c/a", "first");
  cdn.put("/depot/1/c/b", "second");
  CdnTiming timing = fast_timing();
  timing.read_timeout = 2000ms;
  auto client = cdn.client({}, timing);
  cdn.fake.shut_gate();
  // The first fetch to end holds the client's thread in its handler until the other's reply has
  // been sent and two read time-outs have passed since.
  std::atomic<bool> holding{false};
  std::promise<void> held;
  const auto answered = [&] {
    std::vector<Clock::time_point> at;
    for (const auto& r : cdn.fake.requests())
      if (r.answered != Clock::time_point{}) at.push_back(r.answered);
    return at;
  };
  const auto done = [&](std::shared_ptr<std::promise<FetchResult>> out) {
    return [&, out](FetchResult r) {
      if (!holding.exchange(true)) {
        held.set_value();
        while (answered().size() < 2) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_until(std::ranges::max(answered()) + 2 * timing.read_timeout);
      }
      out->set_value(std::move(r));
    };
  };
  auto a = std::make_shared<std::promise<FetchResult>>();
  auto b = std::make_shared<std::promise<FetchResult>>();
  client->fetch_object_async("/depot/1/c/a", kBody, {}, done(a));
  client->fetch_object_async("/depot/1/c/b", kBody, {}, done(b));
  ASSERT_TRUE(cdn.fake.wait_gated(2));
  cdn.fake.pass(1);
  held.get_future().wait();
  cdn.fake.open_gate();
  auto got_a = a->get_future().get();
  auto got_b = b->get_future().get();
  ASSERT_TRUE(got_a) << got_a.error().message();
  ASSERT_TRUE(got_b) << got_b.error().message();
  EXPECT_EQ(test::as_text(*got_a), "first");
  EXPECT_EQ(test::as_text(*got_b), "second");
  EXPECT_EQ(cdn.fake.requests().size(), 2u) << "each object asked for once";
}

// A chunk of `plain` sealed under `key` as depot 9 stores it; its path.
std::string put_chunk(Cdn& cdn, const std::vector<std::uint8_t>& plain, const Key& key) {
  const Multihash h = Multihash::of(plain);
  auto sealed = encrypt_object(key, h, plain);
  EXPECT_TRUE(sealed);
  const std::string path = format_chunk_path("9", h);
  cdn.put(path, test::as_text(*sealed));
  return path;
}

TEST(CdnClient, ChunksAreDecryptedAndACorruptBodyFailsWithoutANetworkRetry) {
  Cdn cdn;
  const auto plain = test::pattern(10000, 3);
  const Multihash h = Multihash::of(plain);
  Key kek{};
  kek[0] = 7;
  const Key key = derive_object_key(kek, h.digest());
  const std::string path = put_chunk(cdn, plain, key);
  auto client = cdn.client();
  auto got = client->fetch_chunk("9", h.digest(), key, plain.size());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(std::vector<std::uint8_t>(got->begin(), got->end()), plain);

  cdn.fake.always(path, CdnReply::corrupted());
  cdn.fake.clear();
  auto bad = client->fetch_chunk("9", h.digest(), key, plain.size());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ContentError::Kind::decryption_failed);
  EXPECT_EQ(cdn.fake.requests().size(), 1u);
}

// A chunk is opened as its body arrives, whatever pieces it comes in: its tag split between
// them, pieces shorter than a tag; a body shorter than a tag does not open.
TEST(CdnClient, AChunkOpensWhateverPiecesItsBodyComesIn) {
  Cdn cdn;
  const auto plain = test::pattern(10000, 5);
  const Multihash h = Multihash::of(plain);
  Key key{};
  key[3] = 9;
  const std::string path = put_chunk(cdn, plain, key);
  auto client = cdn.client();
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{15}, std::size_t{16},
                            std::size_t{17}, std::size_t{4096}, std::size_t{10008}}) {
    SCOPED_TRACE(piece);
    cdn.fake.always(path, CdnReply::without_length(piece));
    auto got = client->fetch_chunk("9", h.digest(), key, plain.size());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(std::vector<std::uint8_t>(got->begin(), got->end()), plain);
  }
  cdn.fake.clear();
  cdn.fake.always(path, CdnReply::with_body(std::string(15, 'x')));
  auto short_body = client->fetch_chunk("9", h.digest(), key, plain.size());
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error().kind(), ContentError::Kind::decryption_failed);
  EXPECT_EQ(cdn.fake.requests().size(), 1u);
}

TEST(CdnClient, ManyFetchesKeepWithinTheLimit) {
  Cdn cdn;
  cdn.fake.set_latency(30ms);
  for (int i = 0; i < 40; ++i) cdn.put(fmt::format("/depot/1/c/{}", i), "x");
  auto client = cdn.client();
  std::atomic<int> left{40};
  std::mutex m;
  std::condition_variable cv;
  for (int i = 0; i < 40; ++i) {
    client->fetch_object_async(fmt::format("/depot/1/c/{}", i), kBody, {}, [&](FetchResult r) {
      EXPECT_TRUE(r) << r.error().message();
      if (--left == 0) {
        const std::lock_guard lock(m);
        cv.notify_all();
      }
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return left == 0; }));
  const auto rs = cdn.fake.requests();
  for (const auto& r : rs) EXPECT_EQ(r.status, 200) << r.path;
  // Eight at first; one more after each ten successes. How many do overlap is the scheduler's
  // to decide: what holds is that, when a request arrived, those that had arrived and were not
  // yet answered were no more than the limit could have been by then, eight and one for each ten
  // answered before it (a success reaches the client only after the fake answered it).
  ASSERT_EQ(rs.size(), 40u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_LE(rs[i].in_flight, 8u);
  for (const auto& r : rs) {
    std::size_t open = 0, answered = 0;
    for (const auto& other : rs) {
      if (other.at <= r.at && r.at < other.answered) ++open;
      if (other.answered < r.at) ++answered;
    }
    EXPECT_LE(open, 8 + answered / 10) << r.path << " arrived after " << answered << " answers";
  }
  EXPECT_LE(cdn.fake.max_in_flight(), 10u);
  EXPECT_EQ(client->concurrency_limit(), 12u);
}

}  // namespace
}  // namespace quarn
