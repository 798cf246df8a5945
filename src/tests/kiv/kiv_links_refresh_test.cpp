// Package-manager links reaching the interface, the listing refresh and the answers to editors
// on the session channel.
#include <chrono>

#include "deep_links/deep_link_routing.hpp"
#include "kiv-core/repo/listing_cache.hpp"
#include "kiv/kiv_link.hpp"
#include "kiv/launcher_prefs.hpp"
#include "kiv/listing_refresh.hpp"
#include "kiv/listings.hpp"
#include "kiv/peer_requests.hpp"
#include "kiv/projects.hpp"
#include "support/log_capture.hpp"
#include "tests/kiv/kiv_fixture.hpp"

namespace fs = std::filesystem;
namespace kv = orvane::kiv;
using namespace orvane::testing;
using namespace std::chrono_literals;

namespace {

using KivLinksAndRefresh = KivTest;

}  // namespace

// Follows links from the handler to the event, the log and `kiv_take_link`, while the config file
// must stay byte for byte the same.
TEST_F(KivLinksAndRefresh, ALinkWaitsForTheInterfaceAndChangesNothing) {
  write_file(config_file(), R"({"launcher": {"projects": ["/p"]}})");
  const std::string before = read_file(config_file());
  LogCapture log;
  // `%5E` is the URL escape for `^`, so the version must come out as `^1.2` in the payload.
  orvane::deep_links::handle_deep_links(
      *state, {"ov-launcher://kiv/install?name=com.example.tools&version=%5E1.2"});
  const std::string install =
      R"({"kind":"install","name":"com.example.tools","version":"^1.2","repo":null})";
  // The event and the later take carry the same text, so an interface that was not yet listening
  // when the event fired can still fetch the link.
  EXPECT_EQ(app.payloads("kiv-deep-link"), std::vector<std::string>{install});
  EXPECT_EQ(app.shown.load(), 1);
  EXPECT_EQ(ok("kiv_take_link"), install);
  // Taking a link clears it: a second take answers `null` instead of delivering the install twice.
  EXPECT_EQ(ok("kiv_take_link"), "null");
  EXPECT_EQ(read_file(config_file()), before);
  const auto logged = log.find("kiv install link");
  ASSERT_EQ(logged.size(), 1u);
  // The log fields say only whether a version or repository was present. The package name must not
  // reach the log at all, which the search of the whole dump confirms.
  EXPECT_EQ(logged[0].field("version"), "true");
  EXPECT_EQ(logged[0].field("repo"), "false");
  EXPECT_EQ(log.dump().find("com.example.tools"), std::string::npos);

  // Only the newest untaken link is kept; malformed ones arrive with their reason.
  orvane::deep_links::handle_deep_links(
      *state, {"ov-launcher://kiv/addRepo?url=https://r.test/x.json&headerNames=X-Token,,Y-Key,",
               "ov-launcher://kiv/install?name=Com.Example"});
  // Both links came in one call, and the take yields the second. The invalid link counts as the
  // newest, so it replaces the usable `addRepo` link before it.
  EXPECT_EQ(ok("kiv_take_link"),
            R"({"kind":"invalid","reason":"the link's package name is not valid"})");
  // Index 0 is the install event from the first half. `X-Token,,Y-Key,` splits into four pieces,
  // two of them empty; the empty ones are dropped, which leaves the two names that the log counts.
  EXPECT_EQ(
      app.payloads("kiv-deep-link").at(1),
      R"({"kind":"addRepo","url":"https://r.test/x.json","headerNames":["X-Token","Y-Key"]})");
  EXPECT_EQ(log.find("kiv addRepo link").at(0).field("headers"), "2");
  EXPECT_EQ(log.find("unusable kiv deep link").at(0).field("reason"),
            "the link's package name is not valid");
  // The replaced `addRepo` link is gone, not queued behind the one just taken.
  EXPECT_EQ(ok("kiv_take_link"), "null");
}

TEST_F(KivLinksAndRefresh, TheBackgroundRefreshKeepsItsRhythm) {
  write_file(repo_root / "r.json", listing_json("R", {}));
  write_file(config_file(),
             fmt::format(R"({{"repositories":[{{"url":"{}"}}]}})", registry.url("/r.json")));
  LogCapture log;
  // Read before the refresh starts, so a delay in starting can only lengthen the measured times
  // and never break the lower bounds.
  const auto start = std::chrono::steady_clock::now();
  // The first value is the wait before the first pass, the second the pause before the next one.
  // The call returns at once and the passes run in the background.
  kv::refresh_kiv_listings(app, {200ms, 600ms});
  ASSERT_TRUE(app.wait_for("kiv-refreshed", 1, 10s));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(app.wait_for("kiv-refreshed", 2, 10s));
  const auto second = std::chrono::steady_clock::now();
  // Seen when the test wakes, which is never before the event: each bound holds however late.
  EXPECT_GE(first - start, 200ms);
  // Measured from `start`, not from `first`. If the test woke 100 ms late for the first event, at
  // 300 ms, a second event at 800 ms would be only 500 ms later and a 600 ms bound between them
  // would fail.
  EXPECT_GE(second - start, 200ms + 600ms);
  EXPECT_LT(first, second);
  EXPECT_EQ(app.payloads("kiv-refreshed").at(0), "null");
  const auto refreshed = log.find("kiv listings refreshed");
  ASSERT_FALSE(refreshed.empty());
  // Two listings came fresh: the registry's `kiv.json` and the configured `r.json`.
  EXPECT_EQ(refreshed[0].field("fetched"), "2");
  // A lower bound, because the refresh keeps running and a further pass may start before this
  // count.
  EXPECT_GE(requests_for("/r.json"), 2u);
}

// The counterpart of the background pass: the command answers with a number and neither logs the
// refresh nor emits its event.
TEST_F(KivLinksAndRefresh, RefreshingOnRequestCountsWhatCameFresh) {
  const fs::path project = home / "Documents" / "P";
  write_file(repo_root / "named.json", listing_json("Named", {}));
  write_tree(project, {{"Assets/.keep", ""},
                       {"Packages/kiv-manifest.json", fmt::format(R"({{"repositories": ["{}"]}})",
                                                                  registry.url("/named.json"))}});
  // `named.json` is mentioned only in this project's manifest, so it is fetched only if remembered
  // projects are searched for repositories. The folder `Gone` was never created and must not make
  // the refresh fail.
  ASSERT_TRUE(kv::remember_project(project));
  ASSERT_TRUE(kv::remember_project(home / "Documents" / "Gone"));
  LogCapture log;
  EXPECT_EQ(ok("kiv_refresh"), "2");
  EXPECT_EQ(requests_for("/named.json"), 1u);
  EXPECT_TRUE(log.find("kiv listings refreshed").empty());
  EXPECT_TRUE(app.payloads("kiv-refreshed").empty());
  // Both listings were cached a moment ago, yet the count is 0: a copy already held does not count
  // as fresh. The command itself still succeeds when no server delivers.
  registry.always("/kiv.json", KivReply::status_with(503, "down"));
  registry.always("/named.json", KivReply::status_with(503, "down"));
  EXPECT_EQ(ok("kiv_refresh"), "0");
}

TEST_F(KivLinksAndRefresh, EditorsAskAboutTheirProject) {
  write_file(repo_root / "kiv.json",
             listing_json("Orvane", {{"com.a", "1.0.0"}, {"com.a", "1.3.0"}}));
  const fs::path project = home / "Documents" / "Ed";
  // The two sections overlap only in part: `com.a` is requested and locked, `com.r` only
  // requested, `com.dep` only locked.
  write_tree(project,
             {{"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 6000.0.1f1\n"},
              {"Packages/kiv-manifest.json",
               R"({"dependencies": {"com.a": {"version": "^1.0.0"}, "com.r": {"version": "^2.0.0"}},
                            "locked": {"com.a": {"version": "1.0.0"}, "com.dep": {"version": "0.1.0"}}})"}});
  const fs::path vcc = home / "Documents" / "Vcc";
  write_tree(vcc, {{"Assets/.keep", ""}, {"Packages/vpm-manifest.json", "{}"}});
  const std::string p = project.string();

  auto status = kv::project_status(p);
  ASSERT_TRUE(status);
  const std::string status_json = orvane::platform::json::to_compact(*status);
  // The rows are the union of both sections in name order. A package without a lock has a null
  // version, and one that was not asked for has a null `requested`. The text is cut before
  // `problems`, whose content is not compared.
  EXPECT_EQ(
      status_json.substr(0, status_json.find(R"(,"problems")")),
      fmt::format(
          R"({{"projectPath":"{}","unityVersion":"6000.0.1f1","managed":true,"needsMigration":false,"packages":[)"
          R"({{"name":"com.a","version":"1.0.0","requested":"^1.0.0"}},{{"name":"com.dep","version":"0.1.0","requested":null}},)"
          R"({{"name":"com.r","version":null,"requested":"^2.0.0"}}])",
          p));
  // This folder has no ProjectVersion.txt, so its Unity version is null, yet it is accepted as a
  // project. A VPM manifest without a kiv manifest gives `managed` false and `needsMigration`
  // true.
  EXPECT_EQ(
      orvane::platform::json::to_compact(kv::project_status(vcc.string()).value()),
      fmt::format(
          R"({{"projectPath":"{}","unityVersion":null,"managed":false,"needsMigration":true,"packages":[],"problems":[]}})",
          vcc.string()));

  // Never fetched: no updates, no time.
  auto report = kv::report_project_packages(state, p);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->updates.empty());
  EXPECT_EQ(report->checked_at, std::nullopt);
  EXPECT_TRUE(registry.requests().empty());

  ok("kiv_refresh");
  // The refresh has filled the cache. Clearing the recorded requests here means that one seen
  // below could only come from the report.
  registry.clear_requests();
  report = kv::report_project_packages(state, p);
  ASSERT_TRUE(report);
  EXPECT_TRUE(registry.requests().empty());
  const auto cached =
      kiv::read_cache_file(kv::listing_cache_file(kiv_home(), registry.url("/kiv.json")));
  ASSERT_TRUE(cached);
  // `checked_at` is the time the cached listing was fetched, not the time of the question.
  EXPECT_EQ(report->checked_at, cached->fetched_at);
  // 1.3.0 is both the highest version within `^1.0.0` and the highest listed, so `wanted` and
  // `latest` agree. `com.dep` and `com.r` are in no listing and get no row.
  EXPECT_EQ(
      orvane::platform::json::to_compact(kv::to_json(*report)),
      fmt::format(
          R"({{"projectPath":"{}","updates":[{{"name":"com.a","installed":"1.0.0","wanted":"1.3.0","latest":"1.3.0"}}],"checkedAt":"{}"}})",
          p, cached->fetched_at));

  // The path is not trimmed: `p + " "` names another folder. That is why the expected text has two
  // spaces, one from the path and one from the message.
  struct Case {
    std::string path;
    kv::PeerFailure::Kind kind;
    std::string text;
  } cases[] = {
      {"   ", kv::PeerFailure::Kind::not_a_project, "the peer names no project"},
      {p + " ", kv::PeerFailure::Kind::not_a_project,
       p + "  is not a Unity project (no ProjectSettings/ProjectVersion.txt)"},
  };
  for (const auto& c : cases) {
    // Both entry points must refuse a bad path with the same kind and text.
    for (const auto& failure :
         {kv::project_status(c.path).error(), kv::report_project_packages(state, c.path).error()}) {
      EXPECT_EQ(failure.kind, c.kind) << c.path;
      EXPECT_EQ(failure.text, c.text);
    }
  }
  // A manifest that cannot be parsed gives `failed`, not `not_a_project`, so an editor can tell a
  // damaged project from a wrong folder.
  write_file(project / "Packages" / "kiv-manifest.json", "{broken");
  EXPECT_EQ(kv::project_status(p).error().kind, kv::PeerFailure::Kind::failed);
  EXPECT_EQ(kv::report_project_packages(state, p).error().kind, kv::PeerFailure::Kind::failed);
}
