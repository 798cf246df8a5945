// The library and branch listings against the fake store API, with a real keyring for the
// sign-out they make when the store no longer accepts the session.
#include <gtest/gtest.h>

#include "apps/branch_listing.hpp"
#include "apps/installed_registry.hpp"
#include "apps/library_listing.hpp"
#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "tests/account_fixture.hpp"
#include "tests/library_fixture.hpp"

namespace fs = std::filesystem;
namespace apps = orvane::apps;
namespace core = orvane::core;
using orvane::testing::FakeReply;
using orvane::testing::json_text;
using orvane::testing::write_file;

namespace {

// The full payload of the `session-changed` event, compared as text; the two constants differ only
// in the reason.
constexpr const char* kSignedOutExpired =
    R"({"session":{"authenticated":false,"user_handle":null},"reason":"expired"})";
constexpr const char* kSignedOutBanned =
    R"({"session":{"authenticated":false,"user_handle":null},"reason":"banned"})";

// Adds default settings and ways to plant local games to the account fixture, which brings the
// fake store API and the sign-in helpers.
class Listings : public orvane::testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before `state` is used.
    if (IsSkipped()) return;
    *state->settings.lock() = core::default_settings();
  }

  // A registered game; `state_file` puts ".ovsync" in its folder ("file", "dir" or "").
  void installed(const std::string& id, const std::string& state_file,
                 std::optional<std::string> version = "2.0") {
    const auto dir = core::resolve_library_dir() / id;
    fs::create_directories(dir);
    // A regular file marks a folder as an installed game for the listing; a directory of the same
    // name does not.
    if (state_file == "file") write_file(dir / ".ovsync", "{}");
    if (state_file == "dir") fs::create_directories(dir / ".ovsync");
    auto registry = state->launcher_state.lock();
    ASSERT_TRUE(apps::register_app(*registry, id, "Name of " + id, dir, version));
  }
  // Goes straight into the settings without a check of the id, which lets a test give a user-added
  // game the id of a store game.
  void custom(const std::string& id, const std::string& name) {
    state->settings.lock()->custom_games.push_back({id, name, "/bin/true", {}, std::nullopt, {}});
  }
  orvane::testing::CommandAnswer call(std::string name, std::string_view args = "{}") {
    return orvane::testing::call_command(app, std::move(name), args);
  }
};

}  // namespace

// The three sources come one after another: store games as the store sent them, user-added games
// in the order they were added, then installed games that neither of the others accounts for,
// sorted by id.
TEST_F(Listings, LibraryJoinsStoreUserAddedAndInstalledOnlyGames) {
  sign_in_as("ovl_tok");
  // Fields the store leaves out become null or an empty list, and a field the launcher does not
  // know, such as `extra`, is dropped.
  fake->reply(
      "library",
      FakeReply::json(
          R"([{"id":"store-b","display_name":"B","depots":[{"id":"d1","default_install":true,"extra":1}]},
                                 {"id":"store-a"}] )"));
  custom("custom-2", "Second");
  // The same id as a store game, yet both entries stay in the list.
  custom("store-a", "Same id as the store");
  // Already listed by the store, so it must not appear again as installed only.
  installed("store-a", "file");
  installed("zz-only", "file");
  // Without a version the entry has no `installed_version` at all, rather than a null. Though
  // registered after `zz-only`, it is listed before it.
  installed("Cc-only", "file", std::nullopt);
  // This one and the next are registered but lack a `.ovsync` file, so neither may show up.
  installed("aa-no-state", "");
  installed("bb-state-dir", "dir");

  auto got = call("get_library");
  ASSERT_TRUE(got.ok) << got.json;
  EXPECT_EQ(
      got.json,
      R"([{"id":"store-b","display_name":"B","depots":[{"id":"d1","display_name":null,"category":null,"default_install":true,"platform":null}],"custom":false},)"
      R"({"id":"store-a","display_name":null,"depots":[],"custom":false},)"
      R"({"id":"custom-2","display_name":"Second","depots":[],"custom":true},)"
      R"({"id":"store-a","display_name":"Same id as the store","depots":[],"custom":true},)"
      R"({"id":"Cc-only","display_name":"Name of Cc-only","depots":[],"custom":false,"installed_only":true},)"
      R"({"id":"zz-only","display_name":"Name of zz-only","depots":[],"custom":false,"installed_only":true,"installed_version":"2.0"}])");
  const auto sent = fake->requests_for("library");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer ovl_tok");
  EXPECT_FALSE(sent[0].has_header("Cache-Control"));
}

TEST_F(Listings, LibraryKeepsTheLocalGamesWhenTheSessionIsGone) {
  custom("custom-1", "Mine");
  installed("only", "file");
  const std::string local =
      R"([{"id":"custom-1","display_name":"Mine","depots":[],"custom":true},)"
      R"({"id":"only","display_name":"Name of only","depots":[],"custom":false,"installed_only":true,"installed_version":"2.0"}])";

  auto signed_out = call("get_library");
  EXPECT_EQ(signed_out.json, local);
  EXPECT_EQ(fake->count("library"), 0u) << "no request while signed out";

  // Both replies end the session: a 401 as expired, and a 403 only because its body says
  // `account_banned`. The next test has a 403 that does not.
  struct Case {
    FakeReply reply;
    const char* event;
  } cases[] = {{FakeReply::text(401, ""), kSignedOutExpired},
               {FakeReply::text(403, R"({"error":"account_banned"})"), kSignedOutBanned}};
  for (auto& c : cases) {
    // Each round ends signed out, so the next one needs a new session.
    sign_in_as("ovl_tok");
    // Counted after signing in, so that the one event expected below belongs to the listing.
    const auto seen = app.payloads("session-changed").size();
    fake->reply("library", c.reply);
    auto got = call("get_library");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.json, local);
    EXPECT_FALSE(orvane::auth::is_signed_in(session()));
    // The stored session has to go as well as the one in memory, or the next start would pick it
    // up again.
    EXPECT_EQ(stored(), std::nullopt);
    ASSERT_EQ(app.payloads("session-changed").size(), seen + 1);
    EXPECT_EQ(app.payloads("session-changed").back(), c.event);
  }
}

// Errors that say nothing about the session: the command fails and does not fall back to the local
// games, but the user stays signed in.
TEST_F(Listings, ListingFailuresAreShown) {
  struct Case {
    FakeReply reply;
    std::string expected_start;
  } cases[] = {
      {FakeReply::text(403, "nope"), "This account is not allowed to use the API (nope)"},
      {FakeReply::text(503, "down"), "Could not reach the launcher API: "},
      {FakeReply::json("[] x"), "GET /v1/client/library: could not decode the response: "},
      {FakeReply::json(R"([{"display_name":"no id"}])"),
       "GET /v1/client/library: could not decode the response: missing field `id`"},
  };
  for (auto& c : cases) {
    sign_in_as("ovl_tok");
    fake->reply("library", c.reply);
    auto got = call("get_library");
    EXPECT_FALSE(got.ok);
    // The answer is a JSON string, so position 0 is its opening quote. Only the start is compared,
    // as some messages go on with details of the cause.
    EXPECT_EQ(got.json.substr(1, c.expected_start.size()), c.expected_start) << got.json;
    EXPECT_TRUE(orvane::auth::is_signed_in(session()));
  }
}

TEST_F(Listings, BranchesOfAGame) {
  // Signed out, the answer is an empty list and not an error, and no request is made.
  EXPECT_EQ(call("list_branches", R"({"gameId":"g"})").json, "[]");
  EXPECT_EQ(fake->count("branches"), 0u);

  sign_in_as("ovl_tok");
  fake->reply("branches", FakeReply::json(
                              R"([{"branch":"main","build_version":"1.2.0","access":"public"},
                                  {"branch":"beta","build_version":"1.3.0-rc.1","description":"Next","access":"testers"}])"));
  auto got = call("list_branches", R"({"gameId":"my game/x"})");
  ASSERT_TRUE(got.ok) << got.json;
  EXPECT_EQ(
      got.json,
      R"([{"branch":"main","build_version":"1.2.0","description":null,"access":"public"},)"
      R"({"branch":"beta","build_version":"1.3.0-rc.1","description":"Next","access":"testers"}])");
  const auto sent = fake->requests_for("branches");
  ASSERT_EQ(sent.size(), 1u);
  // The space becomes `+` and the slash `%2F`, which keeps the id within one path segment.
  EXPECT_EQ(sent[0].target, "/v1/client/branches/my+game%2Fx");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer ovl_tok");

  // `description` may be missing and becomes null, but `access` may not: one entry without it
  // fails the whole listing.
  fake->reply("branches", FakeReply::json(R"([{"branch":"main","build_version":"1"}])"));
  auto broken = call("list_branches", R"({"gameId":"g"})");
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(broken.json.starts_with(
      R"("GET /v1/client/branches: could not decode the response: missing field `access`)"))
      << broken.json;

  fake->reply("branches", FakeReply::text(401, ""));
  // A 401 gives the same empty list as being signed out, and ends the session on the way.
  EXPECT_EQ(call("list_branches", R"({"gameId":"g"})").json, "[]");
  EXPECT_FALSE(orvane::auth::is_signed_in(session()));
}
