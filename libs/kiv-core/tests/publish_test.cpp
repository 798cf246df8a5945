/*
 * Runs publish_package from start to finish against a fake registry and a fake upload store. The
 * normal path hashes the archive, announces it with BeginPublish, PUTs the bytes to the URLs in
 * the answer and ends with CompletePublish; a failure between those two calls leads to
 * AbortPublish. Tests script the fakes' answers before publishing, then check the recorded
 * requests, waits and progress. Several parts upload at once, so the delays in the scripts decide
 * the order in which they finish.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fakes/fake_registry_graphql.hpp"
#include "fakes/fake_upload_store.hpp"
#include "kiv-core/registry/publish.hpp"
#include "kiv-core/repo/http_helpers.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_hash.hpp"

namespace kiv {
namespace {

using orvane::testing::FakeRegistryGraphQl;
using orvane::testing::FakeUploadStore;
using orvane::testing::GraphQlAnswer;
using orvane::testing::PutAnswer;
using orvane::testing::TempDir;
namespace json = orvane::platform::json;
using std::chrono::milliseconds;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The same seed gives the same bytes on each run, so failures repeat. A different seed gives other
// content of equal length, which the changed-archive test depends on.
std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Calls the wrapped credential's answers, and may rewrite the archive once: the first
// authorization is asked after hashing, right before BeginPublish.
class ArchiveTamperingCredential : public RegistryCredential {
 public:
  std::function<void()> before_first;
  std::expected<std::optional<std::string>, KivError> authorization() override {
    // The exchange empties the member before the hook is called, so the hook runs once even though
    // authorization is asked again for later registry calls.
    if (before_first) std::exchange(before_first, nullptr)();
    return std::optional<std::string>("Bearer key");
  }
  // Offers no replacement credential after a refusal.
  std::expected<std::optional<std::string>, KivError> refresh_authorization() override {
    return std::nullopt;
  }
};

// Bundles what one publish needs and what it leaves behind. Members are initialised in the order
// declared, so registry and credential must come before client, and dir before archive. The
// request points at client and its callbacks capture this, so the harness has to outlive the
// request.
struct Harness {
  TempDir dir;
  FakeRegistryGraphQl registry;
  FakeUploadStore store;
  std::shared_ptr<ArchiveTamperingCredential> credential =
      std::make_shared<ArchiveTamperingCredential>();
  RegistryClient client = new_registry_client(registry.base_url(), credential);
  std::filesystem::path archive = dir / "com.test.pkg_1.0.0.zip";
  std::string bytes;
  // Guards waits and progress, since the callbacks can be called from several upload threads.
  // Tests read both without locking once publish_package has returned.
  std::mutex mutex;
  std::vector<milliseconds> waits;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

  explicit Harness(std::size_t size) : bytes(random_bytes(size)) {
    orvane::testing::write_file(archive, bytes);
  }
  PublishRequest request() {
    PublishRequest r;
    r.client = &client;
    r.name = "com.test.pkg";
    r.version = "1.0.0";
    r.archive = archive;
    r.manifest = R"({"name":"com.test.pkg","version":"1.0.0"})";
    // An unknown total is stored as 0, which keeps it distinct from the real sizes the tests
    // expect.
    r.progress = [this](std::uint64_t done, std::optional<std::uint64_t> total) {
      const std::lock_guard lock(mutex);
      progress.emplace_back(done, total.value_or(0));
    };
    // Records the delay without sleeping, so retry tests finish quickly and can compare the exact
    // backoff.
    r.wait = [this](milliseconds d) {
      const std::lock_guard lock(mutex);
      waits.push_back(d);
    };
    return r;
  }
  // Builds the part list of a BeginPublish answer. Each URL carries a query, so error messages can
  // be checked for leaving it out. The doubled braces are how fmt writes a literal brace.
  std::string parts_json(const std::vector<std::pair<long long, std::string>>& parts) {
    std::string out = "[";
    for (const auto& [n, path] : parts) {
      // The text starts with the opening bracket, so a length above 1 means that a part is already
      // there and a comma is due.
      if (out.size() > 1) out += ',';
      out += fmt::format(R"({{"partNumber":{},"url":"{}"}})", n, store.url(path + "?X-Sig=secret"));
    }
    return out + "]";
  }
  std::size_t count(std::string_view op) const {
    const auto ops = registry.operations();
    return static_cast<std::size_t>(std::count(ops.begin(), ops.end(), op));
  }
};

TEST(Publish, SingleUploadAnnouncesWhatTheStoreReceives) {
  Harness h(300 * 1024);
  h.registry.script("BeginPublish",
                    {GraphQlAnswer::begin_single("pub-1", h.store.url("/single?sig=1"),
                                                 R"([{"name":"x-amz-acl","value":"private"}])")});
  h.registry.script(
      "CompletePublish",
      {GraphQlAnswer::complete("pub-1", "com.test.pkg", "1.0.0", "pending", "[]",
                               R"({"step":"hash","bytesHashed":50,"totalBytes":200})")});
  // Without an ETag a single upload still succeeds.
  h.store.script("/single", {PutAnswer::ok(std::nullopt)});
  auto r = publish_package(h.request());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->id, "pub-1");
  EXPECT_TRUE(r->state.is(PublishStateValue::pending));
  // 50 of 200 bytes hashed gives 50 / 200 = 0.25.
  EXPECT_EQ(r->progress, 0.25);
  EXPECT_EQ(h.registry.operations(), (std::vector<std::string>{"BeginPublish", "CompletePublish"}));

  const auto puts = h.store.puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].query, "sig=1");
  EXPECT_EQ(puts[0].header("x-amz-acl"), "private");
  // The registry's bearer key must not travel to the upload store, whose URLs carry their own
  // signature. The headers named in the BeginPublish answer are sent along, as the line above
  // shows.
  EXPECT_FALSE(puts[0].header("Authorization"));
  EXPECT_FALSE(puts[0].header("Content-Type"));
  // The digest is taken from the bytes the store received and not from the local archive, so the
  // comparison below ties the announced hash to what was really uploaded.
  orvane::testing::write_file(h.dir / "received", *h.store.stored("/single"));
  const std::string sum = orvane::testing::sha256sum(h.dir / "received");

  // BeginPublish as it went over the wire: members in order, the manifest a string.
  const std::string begin = h.registry.calls()[0].body;
  auto doc = json::parse(begin);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->size(), 3u);
  EXPECT_EQ(doc->key(0), "variables");
  EXPECT_EQ(doc->key(1), "query");
  EXPECT_EQ(doc->key(2), "operationName");
  EXPECT_EQ((*doc)[1].as_string(), kBeginPublishDocument);
  EXPECT_EQ(
      json::to_compact((*doc)[0]),
      fmt::format(
          R"({{"input":{{"name":"com.test.pkg","version":"1.0.0","size":{},"sha256":"{}","signature":null,"manifest":"{{\"name\":\"com.test.pkg\",\"version\":\"1.0.0\"}}"}}}})",
          puts[0].size, sum));
  EXPECT_EQ(puts[0].size, h.bytes.size());
  // A single upload sends null for parts, not an empty list.
  EXPECT_EQ(h.registry.calls()[1].body,
            R"({"variables":{"id":"pub-1","parts":null},"query":)" +
                json::to_compact(json::Value(kCompletePublishDocument)) +
                R"(,"operationName":"CompletePublish"})");
  // The whole file counts as one step, so there is one progress call with done equal to total.
  EXPECT_EQ(
      h.progress,
      (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{h.bytes.size(), h.bytes.size()}}));
}

TEST(Publish, MultipartUploadsRangesFourAtATimeAndCompletesInPartOrder) {
  // 12 MiB in parts of 5 MiB gives 5, 5 and 2 MiB; the last part is just the remainder.
  Harness h(12 * kMiB);
  const long long part = 5 * kMiB;
  // Parts end in the order 3, 1, 2.
  h.store.script("/p1", {PutAnswer::ok("\"e1\"", milliseconds(300))});
  // An ETag that is present but empty is accepted and passed on as an empty string. A missing one
  // is an error for a part, as a later test shows.
  h.store.script("/p2", {PutAnswer::ok("", milliseconds(700))});
  h.store.script("/p3", {PutAnswer::ok("\"e3\"")});
  h.registry.script("BeginPublish",
                    {GraphQlAnswer::begin_multipart(
                        "pub-2", part, h.parts_json({{1, "/p1"}, {2, "/p2"}, {3, "/p3"}}))});
  h.registry.script("CompletePublish",
                    {GraphQlAnswer::complete("pub-2", "com.test.pkg", "1.0.0", "listed")});
  auto r = publish_package(h.request());
  ASSERT_TRUE(r) << r.error().message();

  std::string joined;
  for (auto p : {"/p1", "/p2", "/p3"}) joined += h.store.stored(p).value_or("");
  // Joining by part number shows that each range went to its own URL. Comparing hashes keeps a
  // failure from printing megabytes of random data.
  EXPECT_EQ(sha256_hex(joined), sha256_hex(h.bytes));
  EXPECT_EQ(h.store.stored("/p3")->size(), 2 * kMiB);
  EXPECT_LE(h.store.max_in_flight(), 4);
  for (const auto& p : h.store.puts()) {
    EXPECT_FALSE(p.header("Authorization"));
    EXPECT_FALSE(p.header("Content-Type"));
  }
  auto complete = json::parse(h.registry.calls()[1].body);
  ASSERT_TRUE(complete);
  // The parts are listed by number although they finished as 3, 1, 2, so results must be stored by
  // part and not in order of completion. The quotes belong to the ETag and are kept.
  EXPECT_EQ(
      json::to_compact((*complete)[0]),
      R"({"id":"pub-2","parts":[{"partNumber":1,"etag":"\"e1\""},{"partNumber":2,"etag":""},{"partNumber":3,"etag":"\"e3\""}]})");
  // Progress totals rise as parts end: 3, then 1, then 2.
  EXPECT_EQ(h.progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                            {2 * kMiB, 12 * kMiB}, {7 * kMiB, 12 * kMiB}, {12 * kMiB, 12 * kMiB}}));
}

TEST(Publish, NeverMoreThanFourPartsInFlight) {
  Harness h(10 * 1000);
  std::vector<std::pair<long long, std::string>> parts;
  for (int i = 1; i <= 10; ++i) parts.emplace_back(i, fmt::format("/q{}", i));
  // 10,000 bytes at 1,000 each makes ten parts. The delay keeps uploads overlapping long enough
  // for the limit to be reached, so the test can demand exactly four: fewer would mean that the
  // uploads do not run side by side as intended.
  h.store.delay_all(milliseconds(150));
  h.registry.script("BeginPublish",
                    {GraphQlAnswer::begin_multipart("pub-3", 1000, h.parts_json(parts))});
  h.registry.script("CompletePublish", {GraphQlAnswer::complete("pub-3", "n", "1.0.0", "listed")});
  ASSERT_TRUE(publish_package(h.request()));
  EXPECT_EQ(h.store.max_in_flight(), 4);
}

TEST(Publish, ServerErrorsAreRetriedAfterGrowingWaits) {
  {
    Harness h(100);
    h.store.script("/s", {PutAnswer::fail(503), PutAnswer::fail(503), PutAnswer::ok("\"e\"")});
    h.registry.script("BeginPublish",
                      {GraphQlAnswer::begin_single("pub", h.store.url("/s?sig=1"))});
    h.registry.script("CompletePublish", {GraphQlAnswer::complete("pub", "n", "1.0.0", "listed")});
    // The waits are spent (a twentieth of them) and fall between the attempts.
    PublishRequest request = h.request();
    // Replaces the recording callback with one that also sleeps: 1000 ms becomes 50 and 2000 ms
    // becomes 100, the gaps checked below. No lock is needed because a single upload makes its
    // attempts one after another.
    request.wait = [&h](milliseconds d) {
      h.waits.push_back(d);
      std::this_thread::sleep_for(d / 20);
    };
    ASSERT_TRUE(publish_package(request));
    EXPECT_EQ(h.waits, (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000)}));
    const auto puts = h.store.puts();
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_GE(puts[1].arrived - puts[0].ended, milliseconds(50));
    EXPECT_GE(puts[2].arrived - puts[1].ended, milliseconds(100));
  }
  {
    Harness h(100);
    // Four failures use up all attempts: one first try and three retries, after 1, 2 and 4
    // seconds. The error comes from the last answer, with its body trimmed and the query removed
    // from the URL.
    h.store.script("/s", {PutAnswer::fail(503, "busy"), PutAnswer::fail(503, "busy"),
                          PutAnswer::fail(503, "busy"), PutAnswer::fail(503, "  still busy  ")});
    h.registry.script("BeginPublish",
                      {GraphQlAnswer::begin_single("pub", h.store.url("/s?sig=1"))});
    auto r = publish_package(h.request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), h.store.url("/s") + ": HTTP 503: still busy");
    EXPECT_EQ(h.waits, (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000),
                                                  milliseconds(4000)}));
    // Once the retries run out the publish is aborted, and CompletePublish is not sent.
    EXPECT_EQ(h.registry.operations(), (std::vector<std::string>{"BeginPublish", "AbortPublish"}));
  }
}

TEST(Publish, AFailedPartLetsTheOthersFinishThenAbortsOnce) {
  Harness h(3000);
  h.store.script("/p2", {PutAnswer::fail(404, "no such upload")});
  // The delay keeps part 3 in flight when part 2 fails. Its bytes must still reach the store,
  // which shows that running uploads are waited for before the abort goes out.
  h.store.script("/p3", {PutAnswer::ok("\"e3\"", milliseconds(300))});
  h.registry.script("BeginPublish",
                    {GraphQlAnswer::begin_multipart(
                        "pub-4", 1000, h.parts_json({{1, "/p1"}, {2, "/p2"}, {3, "/p3"}}))});
  auto r = publish_package(h.request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), h.store.url("/p2") + ": HTTP 404: no such upload");
  // A 404 is final: no wait is recorded, and the store sees three PUTs for three parts.
  EXPECT_TRUE(h.waits.empty());
  EXPECT_EQ(h.store.puts().size(), 3u);
  EXPECT_TRUE(h.store.stored("/p3"));
  EXPECT_EQ(h.registry.operations(), (std::vector<std::string>{"BeginPublish", "AbortPublish"}));
  // A find result of 0 means the body starts with this text, so the abort names the publish that
  // BeginPublish opened.
  EXPECT_EQ(h.registry.calls()[1].body.find(R"({"variables":{"id":"pub-4"},)"), 0u);
}

TEST(Publish, PlansThatCannotBeUploadedAreAbortedBeforeAnyPut) {
  struct Case {
    const char* name;
    std::size_t size;
    long long part_size;
    std::vector<std::pair<long long, std::string>> parts;
    std::string want;
  };
  // The expected number of parts follows from the archive and part sizes, for example 2000 / 1000
  // = 2. The part numbers must then be 1 up to that count, each once, and a part size of 0 is
  // refused before it can be used as a divisor.
  const std::vector<Case> cases = {
      {"no part size",
       3000,
       0,
       {{1, "/a"}},
       "the registry returned a multipart upload without a part size"},
      {"three URLs for two parts",
       2000,
       1000,
       {{1, "/a"}, {2, "/b"}, {3, "/c"}},
       "the registry returned 3 part URLs for 2 parts"},
      {"part number 0",
       3000,
       1000,
       {{0, "/a"}, {1, "/b"}, {2, "/c"}},
       "the registry returned part number 0 for an upload of 3 parts"},
      {"part 4 of 3",
       3000,
       1000,
       {{1, "/a"}, {2, "/b"}, {4, "/c"}},
       "the registry returned part number 4 for an upload of 3 parts"},
      {"part 2 twice",
       3000,
       1000,
       {{1, "/a"}, {2, "/b"}, {2, "/c"}},
       "the registry returned part number 2 twice"},
  };
  for (const auto& c : cases) {
    // A new harness for each case keeps scripted answers and recorded calls from leaking into the
    // next one.
    Harness h(c.size);
    h.registry.script("BeginPublish",
                      {GraphQlAnswer::begin_multipart("pub", c.part_size, h.parts_json(c.parts))});
    auto r = publish_package(h.request());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
    // The plan is checked as a whole before the first PUT. The registry has already opened a
    // publish by then, so an abort is still owed.
    EXPECT_TRUE(h.store.puts().empty()) << c.name;
    EXPECT_EQ(h.count("AbortPublish"), 1u) << c.name;
    EXPECT_EQ(h.count("CompletePublish"), 0u) << c.name;
  }
  // An upload kind the client does not know gets the same treatment: an error that names it, and
  // one abort.
  Harness h(10);
  h.registry.script(
      "BeginPublish",
      {GraphQlAnswer::data(
          R"({"kiv":{"beginPublish":{"id":"pub","upload":{"kind":"chunked","partSize":0,"headers":[]}}}})")});
  auto r = publish_package(h.request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the registry returned an unknown upload kind `chunked`");
  EXPECT_EQ(h.count("AbortPublish"), 1u);
}

TEST(Publish, PartWithoutETagFailsAfterItsBytesCounted) {
  Harness h(2000);
  h.store.script("/p2", {PutAnswer::ok(std::nullopt)});
  // Part 1 is held back so that part 2 ends first. The first progress entry, 1000 of 2000, then
  // belongs to part 2 and shows that its bytes were counted before the missing ETag was noticed.
  h.store.script("/p1", {PutAnswer::ok("\"e1\"", milliseconds(200))});
  h.registry.script("BeginPublish", {GraphQlAnswer::begin_multipart(
                                        "pub", 1000, h.parts_json({{1, "/p1"}, {2, "/p2"}}))});
  auto r = publish_package(h.request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "part 2 upload returned no ETag");
  EXPECT_EQ(h.progress.front(), (std::pair<std::uint64_t, std::uint64_t>{1000, 2000}));
  EXPECT_EQ(h.count("AbortPublish"), 1u);
}

TEST(Publish, AnArchiveChangedAfterHashingIsNeverCompleted) {
  for (bool shorter : {false, true}) {
    Harness h(64 * 1024);
    // The hook fires when the client first asks for authorization, so the archive changes between
    // hashing and upload. One round cuts 10 bytes off, leaving 65,526 of 65,536; the other keeps
    // the length and changes the content, which a size check alone would miss.
    h.credential->before_first = [&] {
      orvane::testing::write_file(h.archive,
                                  shorter ? h.bytes.substr(10) : random_bytes(64 * 1024, 9));
    };
    h.registry.script("BeginPublish", {GraphQlAnswer::begin_single("pub", h.store.url("/s"))});
    auto r = publish_package(h.request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), h.archive.string() + " changed while publishing");
    // The change is found before CompletePublish, so the announced digest is not confirmed for
    // different bytes.
    EXPECT_EQ(h.registry.operations(), (std::vector<std::string>{"BeginPublish", "AbortPublish"}));
  }
}

TEST(Publish, RegistryFailuresAroundTheUpload) {
  {  // BeginPublish refused: nothing was started, so nothing is aborted.
    Harness h(10);
    // A refusal arrives as HTTP 200 with an errors array, so the status code alone does not show
    // that the call failed.
    h.registry.script("BeginPublish", {{200, R"({"errors":[{"message":"name taken"}]})"}});
    auto r = publish_package(h.request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "name taken");
    EXPECT_EQ(h.registry.operations(), (std::vector<std::string>{"BeginPublish"}));
  }
  {  // CompletePublish refused: reported as the registry said it, no abort.
    Harness h(10);
    h.registry.script("BeginPublish", {GraphQlAnswer::begin_single("pub", h.store.url("/s"))});
    h.registry.script("CompletePublish", {{200, R"({"errors":[{"message":"digest mismatch"}]})"}});
    auto r = publish_package(h.request());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<KivError::Rejected>());
    // After CompletePublish has been sent the decision lies with the registry, so the client does
    // not follow a refusal with an abort.
    EXPECT_EQ(h.registry.operations(),
              (std::vector<std::string>{"BeginPublish", "CompletePublish"}));
  }
  {  // An abort that fails itself does not hide the upload's failure.
    Harness h(10);
    // This URL points at a local port where nothing is expected to listen, so connecting fails.
    // That counts as a network error and is retried like a 503, which gives the three waits below.
    h.registry.script("BeginPublish",
                      {GraphQlAnswer::begin_single("pub", "http://127.0.0.1:1/x?sig=2")});
    h.registry.script("AbortPublish", {{502, "<html>down</html>"}});
    auto r = publish_package(h.request());
    ASSERT_FALSE(r);
    // The reported error is still the upload's network failure and not the 502 from the abort. Its
    // URL is stored without the query, which may hold a signature.
    ASSERT_TRUE(r.error().is<KivError::Network>());
    EXPECT_EQ(r.error().as<KivError::Network>().url, "http://127.0.0.1:1/x");
    EXPECT_EQ(h.waits.size(), 3u);
    EXPECT_EQ(h.count("AbortPublish"), 1u);
  }
}

}  // namespace
}  // namespace kiv
