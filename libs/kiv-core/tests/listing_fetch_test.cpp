/*
 * Drives collect_listings against a local fake registry and checks what reaches the wire, the
 * cache folder and the warnings. A Harness gives a test its own kiv home and served folder;
 * contexts made from it share state through the cache on disk, so a first call often fills the
 * cache that a second one relies on. Replies are scripted per path, and the request log then shows
 * which headers went to which host. A failing source is expected to cost a warning while the
 * others still deliver. The last test compares origins directly, without the server.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "fakes/fake_kiv_registry.hpp"
#include "kiv-core/repo/collect_listings.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/repo/origin.hpp"
#include "repo_doubles.hpp"
#include "support/process.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

using kiv::testing::ScriptedCredential;
using orvane::testing::FakeKivRegistry;
using orvane::testing::KivReply;
using orvane::testing::KivRequest;
using orvane::testing::read_file;
using orvane::testing::run_process;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::write_file;
namespace url = orvane::platform::url;

// 64 hex digits, the length of a SHA-256 written in hex.
constexpr const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Doubled braces are fmt's escape for a literal one. The package name {0} serves as listing name,
// key, package name and zip file name, so one argument yields a consistent listing.
std::string listing_with(std::string_view package, std::string_view version = "1.0.0") {
  return fmt::format(
      R"({{"name": "{0}", "packages": {{"{0}": {{"versions": {{"{1}": {{"name": "{0}", "version": "{1}", "url": "https://cdn.test/{0}.zip", "zipSHA256": "{2}"}}}}}}}}}})",
      package, version, kSha);
}

// A failed command is reported but its output is still returned, so the caller's comparison fails
// as well. Callers put single quotes around URLs and paths; a value containing such a quote would
// break the command.
std::string shell(const std::string& command) {
  auto r = run_process({"/bin/sh", "-c", command}, orvane::testing::inherited_environment());
  EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
  return r.out;
}

// A kiv home, a repository folder and the fake serving it; the built-in index is "/kiv.json".
struct Harness {
  // Members are built in this order and destroyed in reverse: the fake needs root's path when it
  // is constructed, and the folder has to outlive the server reading from it.
  TempDir home, root;
  // The second loopback address gives a different host on the same port, which the redirect test
  // needs.
  FakeKivRegistry fake{root.path(), 0, {"127.0.0.2"}};
  ScopedEnv no_env{"KIV_REPO_HEADERS", nullptr};

  // Both files offer the same package in different versions, so a merged index shows which listing
  // each version came from.
  Harness() {
    write_file(root / "kiv.json", listing_with("com.pellix.sdk"));
    write_file(root / "community.json", listing_with("com.pellix.sdk", "2.0.0"));
  }
  // Each call makes a new context over the same home, so anything a later context knows of an
  // earlier fetch was read from disk.
  KivContext context(std::vector<RepoConfig> repos = {}) {
    Config c;
    c.repositories = std::move(repos);
    // The base ends in a slash here and has none in FallbacksAndOffline; both must lead to the
    // same /kiv.json.
    KivContext ctx = new_kiv_context(home.path(), std::move(c), fake.base_url() + "/");
    ctx.http.connect_timeout = std::chrono::milliseconds(2000);
    return ctx;
  }
  // Returns copies, which remain valid after the fake's log is cleared.
  std::vector<KivRequest> requests_for(std::string_view path) const {
    std::vector<KivRequest> out;
    for (auto& r : fake.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
};

RepoConfig repo(std::string u,
                std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
  RepoConfig r;
  r.url = std::move(u);
  for (const auto& [k, v] : headers) r.headers.set(k, v);
  return r;
}

TEST(kivListingFetch, CacheFileThen304) {
  Harness h;
  const std::string index = h.fake.url("/kiv.json");
  // No repositories are configured, so the built-in index is the single source.
  auto first = collect_listings(h.context(), {});
  EXPECT_TRUE(first.warnings.empty()) << first.warnings.front();
  ASSERT_EQ(first.listings.size(), 1u);
  EXPECT_EQ(first.index.packages.at("com.pellix.sdk").size(), 1u);

  // Named as `printf %s URL | sha256sum` gives, the first 32 hex digits.
  const std::string digest = shell("printf %s '" + index + "' | sha256sum").substr(0, 32);
  // The key is computed by outside tools, so a change in how the URL is hashed would show here;
  // such a change would orphan the caches users already have.
  const auto file = listings_cache_dir(h.home.path()) / (digest + ".json");
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string stored = read_file(file);
  EXPECT_EQ(stored.find('\n'), std::string::npos);
  // keys_unsorted reports the keys in file order, so this pins the order as well as the names.
  EXPECT_EQ(shell("jq -c 'keys_unsorted' '" + file.string() + "'"),
            "[\"url\",\"etag\",\"fetchedAt\",\"body\"]\n");
  EXPECT_EQ(shell("jq -j .url '" + file.string() + "'"), index);
  EXPECT_EQ(shell("jq -j .etag '" + file.string() + "'"),
            FakeKivRegistry::etag_of(read_file(h.root / "kiv.json")));
  EXPECT_EQ(shell("jq -j .body '" + file.string() + "'"), read_file(h.root / "kiv.json"));
  const std::string at = shell("jq -j .fetchedAt '" + file.string() + "'");
  // 20 characters is the length of a UTC time in whole seconds, as in 2000-01-01T00:00:00Z.
  EXPECT_EQ(at.size(), 20u);
  EXPECT_TRUE(at.ends_with('Z'));
  // The extra slash at the end of the URL still finds the same entry.
  EXPECT_EQ(read_listing_fetched_at(h.home.path(), index + "/"), at);

  struct stat before {};
  ::stat(file.c_str(), &before);
  auto second = collect_listings(h.context(), {});
  EXPECT_TRUE(second.warnings.empty());
  ASSERT_EQ(second.listings.size(), 1u);
  // After a 304 the body comes from disk, yet it does not count as cached because the server has
  // just confirmed it. The time stays that of the first fetch.
  EXPECT_FALSE(second.listings[0].from_cache);
  EXPECT_EQ(second.listings[0].fetched_at, at);
  const auto reqs = h.requests_for("/kiv.json");
  ASSERT_EQ(reqs.size(), 2u);
  // The first request has no entry to revalidate; the second sends the ETag that a fresh context
  // read back from the file.
  EXPECT_FALSE(reqs[0].header("If-None-Match"));
  EXPECT_EQ(reqs[1].header("If-None-Match"),
            FakeKivRegistry::etag_of(read_file(h.root / "kiv.json")));
  EXPECT_EQ(reqs[1].status, 304);
  EXPECT_EQ(read_file(file), stored);
  struct stat after {};
  ::stat(file.c_str(), &after);
  // Equal bytes would not reveal a rewrite of the file, so the modification time is compared down
  // to the nanosecond.
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(kivListingFetch, FallbacksAndOffline) {
  TempDir home, root;
  write_file(root / "kiv.json", listing_with("com.pellix.sdk"));
  // Held by pointer so that the server can be shut down in the middle of the test while its folder
  // and the cache stay.
  auto fake = std::make_unique<FakeKivRegistry>(root.path());
  const std::string base = fake->base_url();
  const std::string index = base + "/kiv.json";
  KivContext ctx = new_kiv_context(home.path(), Config{}, base);
  ctx.http.connect_timeout = std::chrono::milliseconds(1000);
  ASSERT_TRUE(collect_listings(ctx, {}).warnings.empty());
  // Read while the server is still up; the later warnings must quote this time and not that of the
  // failed attempt.
  const std::string at = *read_listing_fetched_at(home.path(), index);

  // The fake is gone: the cached copy stands in, with the error and its time, the URL named
  // once.
  fake.reset();
  auto stopped = collect_listings(ctx, {});
  ASSERT_EQ(stopped.listings.size(), 1u);
  EXPECT_TRUE(stopped.listings[0].from_cache);
  ASSERT_EQ(stopped.warnings.size(), 1u);
  EXPECT_TRUE(stopped.warnings[0].starts_with(index + ": ")) << stopped.warnings[0];
  // The transport error names the URL itself, so simply joining source and error would print it
  // twice.
  EXPECT_FALSE(stopped.warnings[0].starts_with(index + ": " + index)) << stopped.warnings[0];
  EXPECT_TRUE(stopped.warnings[0].ends_with("; using the listing cached " + at))
      << stopped.warnings[0];

  ctx.offline = true;
  // The extra URL has no cache entry. Its warning follows that of the index, and it shows the
  // offline refusal next to the offline fallback.
  auto offline = collect_listings(ctx, {"http://127.0.0.1:9/none.json"});
  ASSERT_EQ(offline.listings.size(), 1u);
  EXPECT_TRUE(offline.listings[0].from_cache);
  EXPECT_EQ(offline.warnings, (std::vector<std::string>{
                                  index + ": offline, using the listing cached " + at,
                                  "http://127.0.0.1:9/none.json: unavailable: "
                                  "http://127.0.0.1:9/none.json: offline and no cached listing"}));

  // An unreadable cached body is that error, not the offline message.
  write_file(listing_cache_file(listings_cache_dir(home.path()), index),
             R"({"url":"x","etag":null,"fetchedAt":"t","body":"{}"})");
  // The context is still offline. The stored body "{}" is valid JSON without packages, so the
  // entry is found but its content is rejected.
  auto broken = collect_listings(ctx, {});
  EXPECT_EQ(
      broken.warnings,
      (std::vector<std::string>{index + ": unavailable: invalid listing:\n  - missing_packages "
                                        "(packages): the listing has no `packages`"}));
}

TEST(kivListingFetch, RedirectsKeepSecretsAtHome) {
  Harness h;
  const int p = h.fake.port();
  const std::string first = fmt::format("http://127.0.0.1:{}/", p);
  auto cred = std::make_shared<ScriptedCredential>("Bearer one");
  // The repository has the same URL as the built-in index, so a single chain of requests carries
  // both its X-Repo header and the registry credential.
  auto ctx = h.context({repo(h.fake.url("/kiv.json"), {{"X-Repo", "secret"}})});
  ctx.registry_credential = cred;
  ASSERT_TRUE(
      collect_listings(ctx, {}).warnings.empty());  // a cache entry, so If-None-Match is sent
  // Drops the request that filled the cache, so that index 0 of the log is the first step of the
  // redirect chain.
  h.fake.clear_requests();

  // 127.0.0.1:P → 127.0.0.2:P (another host) → back home, relative steps included.
  h.fake.script("/kiv.json", {KivReply::redirect(fmt::format("http://127.0.0.2:{}/away/hop", p))});
  // Resolved against /away/hop: ".." leaves /away/, which gives /a/b/c, still on 127.0.0.2.
  h.fake.script("/away/hop", {KivReply::redirect("../a/b/c")});
  h.fake.script("/a/b/c", {KivReply::redirect(first + "x/y")});
  // A bare name replaces the last segment, so /x/y leads to /x/z.
  h.fake.script("/x/y", {KivReply::redirect("z")});
  // The redirect scripted for /kiv.json was used up by the first request, so this second visit
  // gets the real file's answer, a 304.
  h.fake.script("/x/z", {KivReply::redirect("/kiv.json")});
  auto r = collect_listings(ctx, {});
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  const auto log = h.fake.requests();
  ASSERT_EQ(log.size(), 6u);
  const std::vector<std::string> paths = {"/kiv.json", "/away/hop", "/a/b/c",
                                          "/x/y",      "/x/z",      "/kiv.json"};
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(log[i].json_line());
    EXPECT_EQ(log[i].path, paths[i]);
    const bool away = log[i].host == "127.0.0.2";
    EXPECT_EQ(away, i == 1 || i == 2);
    // The decision is made afresh for each hop: the headers are held back at steps 1 and 2 and
    // sent again once the chain is back at the first origin.
    EXPECT_EQ(log[i].header("X-Repo").has_value(), !away);
    EXPECT_EQ(log[i].header("Authorization").has_value(), !away);
    // The ETag is no secret and goes along to the other host too; without it the last hop could
    // not end in a 304.
    EXPECT_TRUE(log[i].header("If-None-Match"));
    EXPECT_EQ(log[i].header("User-Agent"), "kiv/1.0.2");
  }
  EXPECT_EQ(log.back().header("Authorization"), "Bearer one");
  EXPECT_EQ(log.back().status, 304);

  // Another port on the same host is another origin too.
  FakeKivRegistry other(h.root.path());
  // The second server differs from the first in its port alone and serves the same folder, so the
  // fetch succeeds and just the missing headers tell the origins apart.
  h.fake.script("/kiv.json", {KivReply::redirect(other.url("/kiv.json"))});
  h.fake.clear_requests();
  EXPECT_TRUE(collect_listings(ctx, {}).warnings.empty());
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].header("X-Repo"));
  EXPECT_FALSE(other.requests()[0].header("Authorization"));
}

TEST(kivListingFetch, TenRedirectsAndNoMore) {
  Harness h;
  for (int chain : {10, 11}) {
    // Clears the scripts of the previous chain before new ones are laid.
    h.fake.mend_all();
    // With chain 10, /kiv.json leads to /hop1 and so on up to /hop9, which leads to the file
    // hop10: ten redirects. With chain 11 the file is hop11, one redirect too many.
    for (int i = 0; i < chain; ++i) {
      h.fake.script(i == 0 ? "/kiv.json" : fmt::format("/hop{}", i),
                    {KivReply::redirect(fmt::format("hop{}", i + 1), 307)});
    }
    write_file(h.root / fmt::format("hop{}", chain), listing_with("com.pellix.sdk"));
    auto r = collect_listings(h.context(), {});
    if (chain == 10) {
      EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    } else {
      ASSERT_EQ(r.warnings.size(), 1u);
      // The first round succeeded and left a cache entry in the same home, so the limit shows up
      // as a fallback and not as an unavailable source.
      EXPECT_EQ(r.warnings[0],
                h.fake.url("/kiv.json") + ": too many redirects; using the listing cached " +
                    *read_listing_fetched_at(h.home.path(), h.fake.url("/kiv.json")));
    }
  }
}

TEST(kivListingFetch, CredentialRefresh) {
  // The field refreshed is what the credential offers after a 401, and nullopt means it has
  // nothing new. In both rows one refresh is expected, so a refusal cannot turn into a loop.
  struct Case {
    const char* name;
    std::optional<std::string> refreshed;
    bool ok;
    int refreshes;
  } cases[] = {{"a new value passes", "Bearer two", true, 1},
               {"none: the 401 stands", std::nullopt, false, 1}};
  for (const auto& c : cases) {
    Harness h;
    // The path answers 401 until a request arrives with a different Authorization value, so
    // repeating "Bearer one" would not get through.
    h.fake.unauthorized_until_authorization_changes("/kiv.json");
    auto cred = std::make_shared<ScriptedCredential>("Bearer one", c.refreshed);
    auto ctx = h.context();
    ctx.registry_credential = cred;
    auto r = collect_listings(ctx, {});
    EXPECT_EQ(r.listings.size() == 1, c.ok) << c.name;
    EXPECT_EQ(cred->refreshes, c.refreshes) << c.name;
    if (!c.ok) {
      ASSERT_EQ(r.warnings.size(), 1u);
      EXPECT_EQ(r.warnings[0], h.fake.url("/kiv.json") + ": unavailable: " +
                                   h.fake.url("/kiv.json") + ": HTTP 401: sign in again");
    }
  }
  // A failing credential fails that source; other repositories never see it.
  Harness h;
  auto cred = std::make_shared<ScriptedCredential>("Bearer one");
  // The credential itself now reports an error, and its text becomes the warning for the index.
  cred->fail = "sign in first";
  auto ctx = h.context({repo(h.fake.url("/community.json"))});
  ctx.registry_credential = cred;
  auto r = collect_listings(ctx, {});
  ASSERT_EQ(r.listings.size(), 1u);
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{h.fake.url("/kiv.json") + ": unavailable: sign in first"}));
  // The repository is on the same origin as the registry and still gets no Authorization: the
  // credential belongs to the index, not to the host. at(0) throws if no request was made, so the
  // check cannot pass on an empty log.
  EXPECT_FALSE(h.requests_for("/community.json").at(0).header("Authorization"));
}

TEST(kivListingFetch, AnswersThatFail) {
  const std::string long_body(400, 'e');
  // The 404 row pads its body to show that blanks are trimmed before the cut: 400 letters become
  // 300 and three dots. In the row that is not a listing, column 14 is the digit 1 in {"packages":
  // 1}.
  struct Case {
    const char* name;
    KivReply reply;
    std::string warning;  // after "{url}: unavailable: "
  } cases[] = {
      {"account", KivReply::account_not_registered(),
       "{url}: this Orvane account is not registered with Pellix yet: sign in to Pellix once, then "
       "try again"},
      {"404", KivReply::status_with(404, "  " + long_body + "\n"),
       "{url}: HTTP 404: " + std::string(300, 'e') + "..."},
      {"503", KivReply::status_with(503, long_body),
       "{url}: HTTP 503: " + std::string(300, 'e') + "..."},
      {"304 without If-None-Match", KivReply::status_with(304, ""), "{url}: HTTP 304"},
      {"3xx without Location", KivReply::status_with(302, ""), "{url}: HTTP 302"},
      {"not a listing", KivReply::status_with(200, R"({"packages": 1})"),
       "invalid listing:\n  - invalid_json: invalid type: integer `1`, expected a map at line 1 "
       "column 14"},
      {"cut body",
       [] {
         // Announces 100000 bytes and breaks off after 5000. The reason given depends on the
         // transport, so the row expects no more than the URL and what stands before it.
         KivReply r;
         r.body = std::string(100000, ' ');
         r.cut_after = 5000;
         return r;
       }(),
       "{url}: "},
  };
  for (const auto& c : cases) {
    // A fresh home for each row means there is no cached copy to fall back on, and no ETag to send
    // in the 304 row.
    Harness h;
    const std::string u = h.fake.url("/community.json");
    h.fake.always("/community.json", c.reply);
    auto r = collect_listings(h.context({repo(u)}), {});
    ASSERT_EQ(r.listings.size(), 1u) << c.name;  // the built-in index still comes
    ASSERT_EQ(r.warnings.size(), 1u) << c.name;
    std::string expected = u + ": unavailable: " + c.warning;
    // Replaces the first placeholder; no row has more than one, and the parse error has none
    // because it does not name the URL.
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, u);
    EXPECT_TRUE(r.warnings[0].starts_with(expected)) << c.name << ": " << r.warnings[0];
  }
}

TEST(kivListingFetch, OneBadSourceCostsOnlyItsWarning) {
  Harness h;
  write_file(h.root / "a.json", listing_with("com.a.one"));
  // A stall that outlasts the test: only the idle time-out ends it.
  KivReply stall;
  stall.body = listing_with("com.b.two");
  stall.stall_after_head = std::chrono::minutes(10);
  h.fake.always("/stall.json", stall);
  KivReply huge;
  // 300 MiB is 314572800 bytes, above the 268435456 (256 MiB) that the warning below quotes as the
  // limit. The body is generated, so no such file is needed.
  huge.generated_size = std::size_t{300} << 20;
  h.fake.always("/huge.json", huge);
  auto ctx = h.context({repo(h.fake.url("/stall.json")),
                        repo(h.fake.url("/a.json"), {{"X-Evil", "a\r\nX-Injected: 1"}}),
                        repo(h.fake.url("/huge.json")), repo(h.fake.url("/community.json"))});
  // Short enough to end the ten-minute stall soon, since the test waits for that source.
  ctx.http.idle_timeout = std::chrono::seconds(5);
  auto r = collect_listings(ctx, {});
  ASSERT_EQ(r.listings.size(), 3u);  // the index, a.json without its header, community.json
  // Warnings follow the order of the repositories and not the order in which they finish: the
  // stalled source comes first although it takes seconds to give up.
  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_TRUE(r.warnings[0].starts_with(h.fake.url("/stall.json") + ": unavailable: "))
      << r.warnings[0];
  EXPECT_EQ(r.warnings[1], h.fake.url("/a.json") +
                               ": header X-Evil is not sent: its name must be an HTTP token and "
                               "its value may not hold line breaks or NUL");
  EXPECT_TRUE(r.warnings[2].starts_with(h.fake.url("/huge.json") +
                                        ": unavailable: " + h.fake.url("/huge.json") +
                                        ": the reply is larger than the 268435456 bytes accepted"))
      << r.warnings[2];
  // The value holds a line break that would start a second header line if written out, so both
  // names are looked for. The request itself still goes out.
  EXPECT_FALSE(h.requests_for("/a.json").at(0).header("X-Evil"));
  EXPECT_FALSE(h.requests_for("/a.json").at(0).header("X-Injected"));
  // The same package from two listings: the built-in registry's versions first.
  const auto& sdk = r.index.packages.at("com.pellix.sdk");
  // The index has 1.0.0 and community.json has 2.0.0; the source decides the order, not the higher
  // version.
  ASSERT_EQ(sdk.size(), 2u);
  EXPECT_TRUE(sdk[0].source->is_builtin);
  EXPECT_EQ(sdk[1].listed->version.text, "2.0.0");
}

// Replies that would hold a command for ever, or fill its memory, end by the settings: a
// trickle under the low-speed floor, a fast reply that never ends, one larger than a listing
// may be. Without a cache the source is unavailable; with one the cached copy stands in, its
// warning naming the URL once. The built-in index is the command's only source, so that no
// well-behaved request is held to these short limits.
TEST(kivListingFetch, TricklingEndlessAndOversizedRepliesEnd) {
  // The settings function tightens the limit under test, and the message is the part of the
  // warning that is the same with and without a cache.
  struct Case {
    const char* what;
    KivReply reply;
    std::function<void(HttpSettings&)> settings;
    std::string message;
  };
  // 64 bytes each 100 ms come to roughly 200 bytes in the 300 ms window, far below the floor of
  // 4096.
  KivReply trickle;
  trickle.generated_size = 1 << 20;
  trickle.piece_size = 64;
  trickle.piece_pause = std::chrono::milliseconds(100);
  // 200 MiB in pieces of 64 KiB is 3200 pieces, and at 20 ms each they need about 64 seconds, far
  // beyond the 700 ms deadline.
  KivReply endless;
  endless.generated_size = std::size_t{200} << 20;
  endless.chunked = true;
  endless.piece_size = 64 << 10;
  endless.piece_pause = std::chrono::milliseconds(20);
  KivReply large;
  large.generated_size = 2 << 20;
  const std::vector<Case> cases = {
      {"a trickle", trickle,
       [](HttpSettings& s) {
         s.low_speed_bytes = 4096;
         s.low_speed_window = std::chrono::milliseconds(300);
       },
       "the reply brought fewer than 4096 bytes in 300 ms"},
      {"no end in time", endless,
       [](HttpSettings& s) {
         // No reply can bring fewer than 0 bytes, so the speed floor cannot fire and the deadline
         // is what ends this one.
         s.low_speed_bytes = 0;
         s.listing_deadline = std::chrono::milliseconds(700);
       },
       "no whole reply within 700 ms"},
      {"too large", large, [](HttpSettings& s) { s.max_listing_body = 1 << 20; },
       "the reply is larger than the 1048576 bytes accepted"},
  };
  for (const auto& c : cases) {
    for (const bool cached : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, cached {}", c.what, cached));
      Harness h;
      const std::string u = h.fake.url("/kiv.json");
      auto ctx = h.context();
      if (cached) {
        // The cache is filled before the settings are tightened and the bad reply is installed;
        // afterwards this fetch could not succeed.
        ASSERT_TRUE(collect_listings(ctx, {}).warnings.empty());
      }
      c.settings(ctx.http);
      h.fake.always("/kiv.json", c.reply);
      auto r = collect_listings(ctx, {});
      ASSERT_EQ(r.warnings.size(), 1u);
      if (cached) {
        EXPECT_EQ(r.warnings[0], u + ": " + c.message + "; using the listing cached " +
                                     *read_listing_fetched_at(h.home.path(), u));
        ASSERT_EQ(r.listings.size(), 1u);
        EXPECT_TRUE(r.listings[0].from_cache);
      } else {
        // Without a cache the URL stands twice, once for the source and once in the fetch error;
        // the cached form above has it once.
        EXPECT_EQ(r.warnings[0], u + ": unavailable: " + u + ": " + c.message);
        EXPECT_TRUE(r.listings.empty());
      }
    }
  }
}

TEST(kivListingFetch, ResponseBytesOfEveryKind) {
  Harness h;
  // A charset other than UTF-8 is decoded.
  KivReply latin;
  // The literal is split so that the byte E9, é in ISO-8859-1, can be written as an escape, which
  // a raw string would take literally. Decoded to UTF-8 it becomes the two bytes C3 A9.
  latin.body = R"({"name": "Caf)"
               "\xE9"
               R"(", "packages": {}})";
  latin.content_type = "application/json; charset=ISO-8859-1";
  h.fake.always("/latin.json", latin);
  auto r = collect_listings(h.context({repo(h.fake.url("/latin.json"))}), {});
  ASSERT_EQ(r.listings.size(), 2u) << (r.warnings.empty() ? "" : r.warnings[0]);
  EXPECT_EQ(r.listings[1].listing->name, "Caf\xC3\xA9");

  // An ETag above 0x7E is not kept; a Location above 0x7E is not followed.
  const std::string body = listing_with("com.raw.one");
  // The replies are written byte by byte as raw HTTP so that the header values can hold a byte
  // above 0x7E; Content-Length is computed because the body has to arrive whole.
  const std::string raw_etag = h.fake.serve_raw(fmt::format(
      "HTTP/1.1 200 OK\r\nETag: \"caf\xE9\"\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      body.size(), body));
  const std::string raw_location = h.fake.serve_raw(
      "HTTP/1.1 302 Found\r\nLocation: /caf\xE9\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  auto raw =
      collect_listings(h.context({repo(raw_etag + "/l.json"), repo(raw_location + "/l.json")}), {});
  // The index and the listing with the odd ETag: a bad validator costs the revalidation, not the
  // listing.
  ASSERT_EQ(raw.listings.size(), 2u);
  EXPECT_FALSE(raw.listings[1].etag);
  // Reads the entry straight from the cache folder, to show that the ETag was left out on disk too
  // and not just in the result.
  EXPECT_EQ(read_cached_listing(
                ListingFetcher{listings_cache_dir(h.home.path()), nullptr, nullptr, false, 0},
                raw_etag + "/l.json")
                ->etag,
            std::nullopt);
  ASSERT_EQ(raw.warnings.size(), 1u);
  // A Location that cannot be used ends the same way as a missing one: the 302 itself becomes the
  // error.
  EXPECT_EQ(raw.warnings[0],
            raw_location + "/l.json: unavailable: " + raw_location + "/l.json: HTTP 302");
}

TEST(kivListingFetch, OriginsComparedWithSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://r.test/a", "https://R.TEST:443/b", true},
      {"https://r.test/a", "http://r.test/a", false},
      {"https://r.test:80/", "http://r.test/", false},
      {"http://r.test/", "http://r.test:8080/", false},
      {"http://127.0.0.1:5/", "http://127.0.0.2:5/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url::is_same_origin(*url::parse(c.a), *url::parse(c.b)), c.same) << c.a << " " << c.b;
  // Secrets go over https, or over plain http to the local machine. The name 127.0.0.1.example.com
  // shows that the whole host has to match, since a prefix test would send them to a remote
  // server.
  struct Carry {
    const char* u;
    bool carries;
  } carry[] = {{"https://r.test/", true},
               {"http://r.test/", false},
               {"http://127.0.0.1:5/", true},
               {"http://localhost/", true},
               {"http://127.0.0.1.example.com/", false},
               {"http://[::1]/", true}};
  for (const auto& c : carry) EXPECT_EQ(may_carry_secrets(*url::parse(c.u)), c.carries) << c.u;
}

}  // namespace
}  // namespace kiv
