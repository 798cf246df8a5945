// The feed check against the loopback update host: each row a feed (or a reply) and what the
// check makes of it, with the log line it leaves.
#include <gtest/gtest.h>

#include "fakes/fake_cdn.hpp"
#include "self_update/feed_check.hpp"
#include "self_update/version_order.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace t = orvane::testing;
namespace su = orvane::self_update;
using orvane::testing::CdnReply;

namespace {

// Serves canned replies from a loopback host and compares what the check returns with the expected
// offer, error text and log records. The table goes through check_self_update_feed, which answers
// "nothing newer" when the feed has no build for the platform; two later tests call check_feed,
// where the same feed is a platform_missing error. Each of these tests builds its own host, sets
// the reply first and then runs an Updater from updater_for against that host's address. The last
// test needs no host and pins the version ordering by itself.
constexpr const char* kFeedPath = "/client/latest.json";

// The version is kept both as text and parsed, from one string so that the two agree. It must be a
// valid semantic version, because the parse result is dereferenced unchecked. Passing nullopt as
// the type stands for an install without a package record.
su::Updater updater_for(std::vector<std::string> endpoints, std::string version = "0.6.37",
                        std::optional<su::BundleType> type = su::BundleType::appimage) {
  su::UpdaterConfig config;
  config.endpoints = std::move(endpoints);
  config.connect_timeout = std::chrono::milliseconds(2000);
  // The "stalled body" row depends on this value twice: its 3000 ms stall must outlast it, and its
  // expected error quotes "800 ms". Change them together.
  config.read_timeout = std::chrono::milliseconds(800);
  su::Updater u;
  u.config = config;
  u.current_version = version;
  u.current = *orvane::manifest::parse_semantic_version(version);
  u.bundle_type = type;
  u.user_agent = "test";
  return u;
}

// A std::string rather than a literal, so that the rows can splice it between raw strings with +.
const std::string kEntry = R"({"url": "https://h/app.AppImage", "signature": "c2ln"})";

// Rows fill this by position, so the field order matters and {} skips an optional. When error is
// set, version and url are not looked at.
struct FeedCase {
  const char* name;
  CdnReply reply;
  std::string current = "0.6.37";
  // The offered version and URL; or nothing newer; or the exact error (a prefix when it ends in
  // "…").
  std::optional<std::string> version = std::nullopt;
  // Must be set whenever version is, since the loop dereferences it without a check.
  std::optional<std::string> url = std::nullopt;
  std::optional<std::string> error = std::nullopt;
  std::optional<std::string> log = std::nullopt;     // a record that must be there
  std::optional<std::string> no_log = std::nullopt;  // and one that must not
};

}  // namespace

// Some rows matter as pairs. An equal version with empty platforms must not log the missing build,
// while a newer version without a Linux build must, so the version is compared before the platform
// is looked up. An entry lacking its signature fails the whole feed even when it belongs to
// another platform. A 204 is a normal "nothing newer", a 500 an error.
TEST(FeedCheck, EdgeCaseTable) {
  t::TempDir root;
  t::FakeCdn host(root.path());
  const std::vector<FeedCase> cases = {
      {"same version, empty platforms",
       CdnReply::with_body(R"({"version": "0.6.37", "platforms": {}})"),
       "0.6.37",
       {},
       {},
       {},
       {},
       "self-update: feed lists no build for this platform - treating as up to date"},
      {"leading v",
       CdnReply::with_body(R"({"version": "v0.7.0", "platforms": {"linux-x86_64": )" + kEntry +
                           "}}"),
       "0.6.37", "0.7.0", "https://h/app.AppImage"},
      {"AppImage key first",
       CdnReply::with_body(
           R"({"version": "0.7.0", "platforms": {"linux-x86_64": {"url": "https://h/plain", "signature": "s"},
          "linux-x86_64-appimage": {"url": "https://h/appimage", "signature": "s"}}})"),
       "0.6.37", "0.7.0", "https://h/appimage"},
      {"other platform only",
       CdnReply::with_body(R"({"version": "0.7.0", "platforms": {"windows-x86_64": )" + kEntry +
                           "}}"),
       "0.6.37",
       {},
       {},
       {},
       "self-update: feed lists no build for this platform - treating as up to date"},
      {"one build for all",
       CdnReply::with_body(R"({"version": "0.7.0", "url": "https://h/all", "signature": "s"})"),
       "0.6.37", "0.7.0", "https://h/all"},
      {"incomplete entry elsewhere",
       CdnReply::with_body(R"({"version": "0.7.0", "platforms": {"linux-x86_64": )" + kEntry +
                           R"(, "windows-x86_64": {"url": "https://h/w"}}})"),
       "0.6.37",
       {},
       {},
       "missing field `signature` for platform `windows-x86_64`",
       "failed to deserialize update response: missing field `signature` for platform "
       "`windows-x86_64`"},
      {"no signature",
       CdnReply::with_body(R"({"version": "0.7.0", "url": "https://h/all"})"),
       "0.6.37",
       {},
       {},
       "the `signature` field was not set on the updater response"},
      {"download URL with a port that is not a number",
       CdnReply::with_body(R"({"version": "0.7.0", "url": "https://h:x/a", "signature": "s"})"),
       "0.6.37",
       {},
       {},
       "invalid value for `url`: https://h:x/a is not a URL"},
      {"no url",
       CdnReply::with_body(R"({"version": "0.7.0", "signature": "s"})"),
       "0.6.37",
       {},
       {},
       "the `url` field was not set on the updater response"},
      {"bad pub_date",
       CdnReply::with_body(
           R"({"version": "0.7.0", "pub_date": "yesterday", "url": "https://h/a", "signature": "s"})"),
       "0.6.37",
       {},
       {},
       "invalid value for `pub_date`: …"},
      {"name for version",
       CdnReply::with_body(R"({"name": "0.8.0", "url": "https://h/a", "signature": "s"})"),
       "0.6.37", "0.8.0", "https://h/a"},
      {"older version",
       CdnReply::with_body(R"({"version": "0.6.0", "url": "https://h/a", "signature": "s"})"),
       "0.6.37"},
      {"newer build metadata",
       CdnReply::with_body(R"({"version": "1.2.3+2", "url": "https://h/a", "signature": "s"})"),
       "1.2.3+1", "1.2.3+2", "https://h/a"},
      {"pre-release below release",
       CdnReply::with_body(R"({"version": "1.2.3-rc.1", "url": "https://h/a", "signature": "s"})"),
       "1.2.3"},
      {"bad version",
       CdnReply::with_body(R"({"version": "seven", "url": "https://h/a", "signature": "s"})"),
       "0.6.37",
       {},
       {},
       "…"},
      {"204",
       CdnReply::status_only(204),
       "0.6.37",
       {},
       {},
       {},
       "update endpoint returned 204 No Content"},
      {"500",
       CdnReply::status_only(500),
       "0.6.37",
       {},
       {},
       "Could not fetch a valid release JSON from the remote",
       "update endpoint did not respond with a successful status code"},
      {"not JSON",
       CdnReply::with_body("<html>"),
       "0.6.37",
       {},
       {},
       "error decoding response body: …"},
      {"stalled body",
       CdnReply::stall(5, std::chrono::milliseconds(3000)),
       "0.6.37",
       {},
       {},
       "error decoding response body: the reply stalled for more than 800 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CdnReply reply = c.reply;
    // The row sets only the stall, so the body is added to this copy; the table itself is const.
    // Wrapping the literal in std::string compares the text, not the pointers.
    if (c.name == std::string("stalled body"))
      reply.body = R"({"version": "0.7.0", "url": "https://h/a", "signature": "s"})";
    host.script(kFeedPath, {reply});
    // Made afresh for each row and before the check runs, so that the row's own records are the
    // ones searched.
    t::LogCapture logs;
    // Two layers: the outer one fails with an error, the inner one is empty when nothing newer is
    // offered.
    const auto outcome =
        su::check_self_update_feed(updater_for({host.base_url() + kFeedPath}, c.current));
    if (c.error) {
      // A failed ASSERT leaves the whole test, not just this row; going on would read an error
      // that is not there.
      ASSERT_FALSE(outcome.has_value());
      std::string want = *c.error;
      if (want.ends_with("…")) {
        // The ellipsis is several bytes in UTF-8, so its full size is cut off. "error decoding
        // response body: …" leaves the text up to and including the space; a lone "…" leaves an
        // empty prefix, which accepts any message and checks only that the row failed.
        want.resize(want.size() - std::string("…").size());
        EXPECT_TRUE(outcome.error().message.starts_with(want)) << outcome.error().message;
      } else {
        EXPECT_EQ(outcome.error().message, want);
      }
    } else {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
      if (c.version) {
        ASSERT_TRUE(outcome->has_value());
        EXPECT_EQ((*outcome)->version, *c.version);
        EXPECT_EQ((*outcome)->download_url, *c.url);
      } else {
        EXPECT_FALSE(outcome->has_value());
      }
    }
    if (c.log) {
      EXPECT_FALSE(logs.find(*c.log).empty()) << logs.dump();
    }
    if (c.no_log) {
      EXPECT_TRUE(logs.find(*c.no_log).empty()) << logs.dump();
    }
  }
  const auto requests = host.requests();
  // Covers the requests of all rows at once, since the host is shared and not cleared between
  // them.
  for (const auto& r : requests) EXPECT_EQ(r.header("Accept"), "application/json");
}

TEST(FeedCheck, PlatformMissingNamesBothKeysInOrder) {
  t::TempDir root;
  t::FakeCdn host(root.path());
  // A standing reply, because two checks are made against it.
  host.always(kFeedPath,
              CdnReply::with_body(R"({"version": "0.7.0", "platforms": {"windows-x86_64": )" +
                                  kEntry + "}}"));
  const auto outcome = su::check_feed(updater_for({host.base_url() + kFeedPath}));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, su::UpdaterError::Kind::platform_missing);
  EXPECT_EQ(outcome.error().message,
            "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were "
            "found in the "
            "response `platforms` object");
  // Without a package record only the plain key is tried.
  const auto unknown =
      su::check_feed(updater_for({host.base_url() + kFeedPath}, "0.6.37", std::nullopt));
  // The brackets are part of the search: in the two-key list the plain key follows a comma and a
  // space, so this text matches only when it stands alone.
  EXPECT_NE(unknown.error().message.find("[\"linux-x86_64\"]"), std::string::npos);
}

TEST(FeedCheck, EndpointsAreTriedInOrder) {
  t::TempDir root;
  t::FakeCdn first(root.path());
  t::FakeCdn second(root.path());
  const std::string dead = "http://127.0.0.1:1/feed";  // nothing listens on port 1
  const std::string valid = R"({"version": "0.7.0", "url": "https://h/a", "signature": "s"})";

  // Unreachable, then 500: the request error stays the one reported.
  second.script(kFeedPath, {CdnReply::status_only(500)});
  auto a = su::check_feed(updater_for({dead, second.base_url() + kFeedPath}));
  ASSERT_FALSE(a.has_value());
  // The compared text is what a 500 gives in the table above, so any other message shows that the
  // second failure did not replace the first.
  EXPECT_NE(a.error().message, "Could not fetch a valid release JSON from the remote");

  // 500, then a valid feed; JSON that is no feed, then a valid feed.
  for (const auto& bad : {CdnReply::status_only(500), CdnReply::with_body(R"({"platforms": 3})")}) {
    // Both hosts are scripted again in each round, the bad reply first in endpoint order.
    first.script(kFeedPath, {bad});
    second.script(kFeedPath, {CdnReply::with_body(valid)});
    auto b =
        su::check_feed(updater_for({first.base_url() + kFeedPath, second.base_url() + kFeedPath}));
    // Checks both layers before the offer is read; the message is taken only when there is an
    // error.
    ASSERT_TRUE(b.has_value() && b->has_value()) << (b ? "" : b.error().message);
    EXPECT_EQ((*b)->version, "0.7.0");
  }
}

TEST(FeedCheck, PlaceholdersAreFilledIn) {
  t::TempDir root;
  t::FakeCdn host(root.path());
  host.always("/feed/linux/x86_64/appimage", CdnReply::status_only(204));
  // The arch placeholder is written percent-encoded, so both spellings of the braces must be
  // recognised. The version carries a plus sign because that has to reach the query as %2B; many
  // servers read a bare plus as a space.
  const auto u = updater_for(
      {host.base_url() + "/feed/{{target}}/%7B%7Barch%7D%7D/{{bundle_type}}?v={{current_version}}"},
      "1.0.0+7");
  ASSERT_TRUE(su::check_feed(u).has_value());
  // Must hold before the first request is indexed below.
  ASSERT_EQ(host.requests().size(), 1u);
  EXPECT_EQ(host.requests()[0].path, "/feed/linux/x86_64/appimage");
  EXPECT_EQ(host.requests()[0].query, "v=1.0.0%2B7");
  EXPECT_EQ(su::endpoint_url("x/{{bundle_type}}", updater_for({"x"}, "0.6.37", std::nullopt)),
            "x/unknown");
}

// Semantic Versioning ignores build metadata when ordering; here it breaks ties, so that a rebuild
// such as 1.2.3+2 counts as newer than 1.2.3+1. A negative result means the first version is
// older.
TEST(SelfUpdateVersionOrder, BuildMetadataAndPreReleases) {
  const auto v = [](const char* s) { return *su::read_feed_version(s); };
  EXPECT_LT(su::compare_versions(v("1.2.3+1"), v("1.2.3+2")), 0);
  EXPECT_LT(su::compare_versions(v("1.2.3"), v("1.2.3+0")), 0);
  // Numeric parts compare as numbers: 9 is below 10, although as text "10" would sort first.
  EXPECT_LT(su::compare_versions(v("1.2.3+9"), v("1.2.3+10")), 0);
  EXPECT_LT(su::compare_versions(v("1.2.3+9"), v("1.2.3+a")), 0);
  // With equal leading parts, the longer metadata is the newer.
  EXPECT_LT(su::compare_versions(v("1.2.3+a"), v("1.2.3+a.1")), 0);
  EXPECT_LT(su::compare_versions(v("1.2.3-alpha"), v("1.2.3")), 0);
  EXPECT_LT(su::compare_versions(v("1.2.3-alpha.2"), v("1.2.3-alpha.10")), 0);
  // Repeated leading v's are dropped when a feed version is read.
  EXPECT_EQ(su::compare_versions(v("vv1.2.3"), v("1.2.3")), 0);
}
