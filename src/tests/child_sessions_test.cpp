// Child credentials against the fake store API and a real Secret Service: the cache and its
// one-day rule, the fallback when the API cannot be reached, and the failures of a mint.
#include <gtest/gtest.h>

#include <thread>

#include "auth/child_sessions.hpp"
#include "platform/time/rfc3339.hpp"
#include "platform/time/utc_time.hpp"
#include "tests/account_fixture.hpp"
#include "tests/expected_documents.hpp"

namespace auth = orvane::auth;
namespace ipc = orvane::ipc;
namespace json = orvane::platform::json;
namespace ptime = orvane::platform::time;
using orvane::testing::FakeReply;

namespace {

constexpr std::int64_t kDay = 86400;

// Now, in whole seconds, early in its second: what the mint reads as now a moment later is
// still the same second.
std::int64_t now_early_in_a_second() {
  // A reading in the first fifth of a second leaves at least 0.8 s for the mint to read the same
  // second. Otherwise it sleeps to the next one, for 300 ms when the reading is at .7, and then
  // reads the clock again rather than trusting the sleep.
  for (;;) {
    const auto t = ptime::now_utc();
    if (t.nanos < 200'000'000) return t.seconds;
    std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - t.nanos));
  }
}

// The expiry travels as RFC 3339 text with no fraction, so whole seconds come back as the same
// number. The token is pasted into the JSON as it is and must not need escaping.
FakeReply minted(std::string_view token, std::int64_t expires_at) {
  return FakeReply::data(R"({"identity":{"createChildSession":{"token":")" + std::string(token) +
                         R"(","expires_at":")" + ptime::format_rfc3339_z({expires_at, 0}) +
                         "\"}}}");
}

// Folds both outcomes into one string, token and expiry or code and message, so that a single
// comparison covers success and failure.
std::string result_text(const std::expected<auth::Child, ipc::SessionMintError>& r) {
  if (r) return r->token + " " + std::to_string(r->expires_at);
  return std::to_string(r.error().code()) + " " + r.error().message();
}

class ChildSessions : public orvane::testing::AccountTest {
 protected:
  // Puts a child straight into the session, past the mint. The key has to be spelled as the mint
  // spells it, "app:" or "project:" and then the id or path, or the entry is not found. The last
  // value is minted_at; 0 keeps a planted child apart from a minted one.
  void cache(const std::string& key, std::string token, std::int64_t expires_at) {
    state->session.lock()->children[key] = {std::move(token), expires_at, 0};
  }
};

}  // namespace

// The limit is inclusive: exactly 86400 seconds left is still enough. If the clock moved on a
// second before the mint read it, 86399 would be left and a request would go out, hence the
// careful reading of now.
TEST_F(ChildSessions, ACachedChildWithADayLeftIsReusedWithoutACall) {
  sign_in_as("ovl_tok");
  const std::int64_t now = now_early_in_a_second();
  cache("app:game-1", "cached", now + kDay);
  EXPECT_EQ(result_text(auth::mint_child_session(*state, ipc::AppIdIdentity{"game-1"}, std::nullopt,
                                                 false)),
            "cached " + std::to_string(now + kDay));
  EXPECT_EQ(fake->count("CreateChildSession"), 0u);
  EXPECT_TRUE(logs.find("minted a child session").empty());
}

TEST_F(ChildSessions, LessThanADayLeftMintsAndCachesANewOne) {
  sign_in_as("ovl_tok");
  const std::int64_t now = now_early_in_a_second();
  // One second short of a day, the nearest value on the other side of the limit.
  cache("app:game-1", "cached", now + kDay - 1);
  fake->reply("CreateChildSession", minted("fresh", now + 30 * kDay));
  EXPECT_EQ(result_text(auth::mint_child_session(*state, ipc::AppIdIdentity{"game-1"}, std::nullopt,
                                                 false)),
            "fresh " + std::to_string(now + 30 * kDay));
  const auto sent = fake->requests_for("CreateChildSession");
  ASSERT_EQ(sent.size(), 1u);
  // The mint is authorised with the launcher's own token, not with a child's.
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer ovl_tok");
  EXPECT_EQ(
      sent[0].body,
      orvane::testing::expected::graphql_body(
          R"({"client":{"app_id":"game-1","project_path":null,"image":null,"signer":null,"name":"game-1","version":null}})",
          orvane::testing::expected::kCreateChildSession, "CreateChildSession"));
  // minted_at comes from the clock during the mint, so the test can just bound it from below, and
  // then uses the value read back to build the expected stored text.
  const auto child = session().children.at("app:game-1");
  EXPECT_EQ(child.token, "fresh");
  EXPECT_GE(child.minted_at, now);
  // Saved with the session, so that a restart serves it.
  EXPECT_EQ(
      stored(),
      R"({"schema":2,"token":"ovl_tok","expires_at":1924992000,"user_handle":"earlier","children":{"app:game-1":{"token":"fresh","expires_at":)" +
          std::to_string(now + 30 * kDay) + R"(,"minted_at":)" + std::to_string(child.minted_at) +
          R"(}},"registered":true})");
  const auto line = logs.find("minted a child session");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].field("client"), R"(AppId("game-1"))");
}

// The planted child has thirty days left, so without force it would be served. The fake API
// numbers the tokens it mints, which shows which request a child came from.
TEST_F(ChildSessions, ForceMintsEvenWithAFreshChild) {
  sign_in_as("ovl_tok");
  cache("project:/p/Game", "cached", ptime::now_utc().seconds + 30 * kDay);
  EXPECT_EQ(result_text(auth::mint_child_session(*state, ipc::ProjectPathIdentity{"/p/Game"},
                                                 std::nullopt, true)),
            "ovc_child_1 4070908800");
  EXPECT_EQ(session().children.at("project:/p/Game").token, "ovc_child_1");
  // Another project has a child of its own.
  EXPECT_EQ(result_text(auth::mint_child_session(*state, ipc::ProjectPathIdentity{"/p/Other"},
                                                 std::nullopt, false)),
            "ovc_child_2 4070908800");
  // No force this time: the forced child is now the cached one, and minting for the other project
  // did not displace it.
  EXPECT_EQ(
      auth::mint_child_session(*state, ipc::ProjectPathIdentity{"/p/Game"}, std::nullopt, false)
          ->token,
      "ovc_child_1");
}

// A 503 is treated like an API that cannot be reached. An hour left is too little to skip the mint
// but enough to fall back on when the mint fails; a child already expired is not served.
TEST_F(ChildSessions, AnUnreachableApiServesOnlyAStillValidCachedChild) {
  sign_in_as("ovl_tok");
  const std::int64_t now = ptime::now_utc().seconds;
  fake->reply("CreateChildSession", FakeReply::text(503, ""));
  cache("app:valid", "still-valid", now + 3600);
  cache("app:expired", "expired", now - kDay);

  EXPECT_EQ(result_text(
                auth::mint_child_session(*state, ipc::AppIdIdentity{"valid"}, std::nullopt, false)),
            "still-valid " + std::to_string(now + 3600));
  EXPECT_EQ(logs.find("could not reach the api to re-mint a child session; serving the cached one")
                .size(),
            1u);

  // Ends in a colon and a space because the body of the 503 is empty and would follow there.
  const std::string unreachable =
      "1005 could not reach the api to mint a session for this client: Could not reach the "
      "launcher API: 503 "
      "Service Unavailable: ";
  EXPECT_EQ(result_text(auth::mint_child_session(*state, ipc::AppIdIdentity{"expired"},
                                                 std::nullopt, false)),
            unreachable);
  // The same valid child as above, but force asks for a new one, so the cached child is no
  // substitute and the failure is reported.
  EXPECT_EQ(result_text(
                auth::mint_child_session(*state, ipc::AppIdIdentity{"valid"}, std::nullopt, true)),
            unreachable);
  EXPECT_EQ(result_text(
                auth::mint_child_session(*state, ipc::AppIdIdentity{"none"}, std::nullopt, false)),
            unreachable);
  // An outage says nothing about the account, so the launcher stays signed in.
  EXPECT_TRUE(auth::is_signed_in(session()));
}

// The first three rows are refusals of this one mint and leave the session alone. The last two end
// it: the stored session is removed and one session-changed event tells why. Status 403 does not
// decide by itself; the body does, with "region" a plain refusal and "account_banned" the end of
// the session.
TEST_F(ChildSessions, FailuresOfAMint) {
  const std::string refused = "-32603 the api refused to mint a session for this client: ";
  struct Case {
    FakeReply reply;
    std::string result;
    const char* event;  // session-changed, or null when the session stays
  } cases[] = {
      {minted("", 4070908800),
       refused + "identity.createChildSession: the api returned an empty token", nullptr},
      {FakeReply::graphql_error("not for this client"), refused + "not for this client", nullptr},
      {FakeReply::text(403, "region"),
       refused + "This account is not allowed to use the API (region)", nullptr},
      {FakeReply::text(401, ""), "1003 the launcher's session is no longer valid",
       R"({"session":{"authenticated":false,"user_handle":null},"reason":"expired"})"},
      {FakeReply::text(403, "account_banned"), "1004 this account is not allowed to sign in",
       R"({"session":{"authenticated":false,"user_handle":null},"reason":"banned"})"},
  };
  for (const auto& c : cases) {
    // Signs in anew for each row, since a row may have ended the session.
    sign_in_as("ovl_tok");
    fake->reply("CreateChildSession", c.reply);
    // Counted after signing in, so that just the events of the mint are compared.
    const std::size_t seen = app.payloads("session-changed").size();
    EXPECT_EQ(
        result_text(auth::mint_child_session(*state, ipc::AppIdIdentity{"g"}, std::nullopt, false)),
        c.result);
    const auto events = app.payloads("session-changed");
    if (c.event == nullptr) {
      EXPECT_EQ(events.size(), seen) << c.result;
      EXPECT_TRUE(auth::is_signed_in(session())) << c.result;
    } else {
      ASSERT_EQ(events.size(), seen + 1) << c.result;
      EXPECT_EQ(events.back(), c.event);
      EXPECT_EQ(stored(), std::nullopt);
    }
  }
  EXPECT_EQ(logs.find("the api refused the account while minting a child session").size(), 1u);
  // Three, one for each row that keeps the session; the two that end it are not logged under this
  // message.
  EXPECT_EQ(logs.find("the api refused to mint a child session").size(), 3u);
  // With no token at all the code is 1001, apart from the 1003 for a session the API turned down.
  state->session.lock()->token.reset();
  EXPECT_EQ(
      result_text(auth::mint_child_session(*state, ipc::AppIdIdentity{"g"}, std::nullopt, false)),
      "1001 launcher has no session");
}

// The fake holds the request while another sign-in replaces the session. The caller still gets its
// child, but that was minted with the old token, so it must not enter the new session's cache.
TEST_F(ChildSessions, AChildMintedAcrossASignInIsNotCachedInTheNewSession) {
  sign_in_as("ovl_old");
  fake->hold("CreateChildSession");
  std::string result;
  std::thread mint([&] {
    result =
        result_text(auth::mint_child_session(*state, ipc::AppIdIdentity{"g"}, std::nullopt, false));
  });
  // The request has to be on its way before the second sign-in; otherwise the mint could start
  // with the new session and the race would not be tested.
  ASSERT_TRUE(fake->wait_held("CreateChildSession", 1));
  sign_in_as("ovl_new");
  fake->release("CreateChildSession");
  // The result is written by the other thread and may be read only after the join.
  mint.join();
  EXPECT_EQ(result, "ovc_child_1 4070908800");
  EXPECT_TRUE(session().children.empty());
  EXPECT_EQ(logs.find("the session changed during a mint; not caching the child").size(), 1u);

  // Signed out meanwhile: the session is no longer valid, and nothing is cached.
  fake->hold("CreateChildSession");
  std::thread again([&] {
    result =
        result_text(auth::mint_child_session(*state, ipc::AppIdIdentity{"g"}, std::nullopt, false));
  });
  ASSERT_TRUE(fake->wait_held("CreateChildSession", 1));
  *state->session.lock() = auth::Session{};
  fake->release("CreateChildSession");
  again.join();
  // The API did mint a child, yet with nobody signed in any more the caller gets an error instead
  // of the token.
  EXPECT_EQ(result, "1003 the launcher's session is no longer valid");
  EXPECT_TRUE(session().children.empty());
}

// Three stages: with developer mode off there is an error, with it on but nobody signed in a JSON
// null, and after signing in a child token. The second reveal is served from the cache, so one
// request covers both.
TEST_F(ChildSessions, TheDeveloperCredential) {
  EXPECT_EQ(auth::reveal_credential(*state).error(), "Developer mode is off");
  state->settings.lock()->dev_mode = true;
  EXPECT_TRUE(auth::reveal_credential(*state)->is_null());
  sign_in_as("ovl_tok");
  EXPECT_EQ(json::to_compact(*auth::reveal_credential(*state)), R"("ovc_child_1")");
  EXPECT_EQ(json::to_compact(*auth::reveal_credential(*state)), R"("ovc_child_1")");
  const auto sent = fake->requests_for("CreateChildSession");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(
      sent[0].body.find(
          R"("client":{"app_id":"developer","project_path":null,"image":null,"signer":null,"name":"Developer","version":null})"),
      std::string::npos)
      << sent[0].body;
  // Counts the two calls that gave out a token, the cached one included; the refused call and the
  // null answer leave no such line.
  EXPECT_EQ(logs.find("developer mode: revealing a developer child session to the UI").size(), 2u);
  EXPECT_EQ(session().children.count("app:developer"), 1u);
}
