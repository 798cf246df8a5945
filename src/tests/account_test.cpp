// The account commands and the loss of a session, against the fake store API and a real
// Secret Service: the profile, logout, the one sign-out however many calls fail at once, and
// the registration of this install's session.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "auth/account.hpp"
#include "auth/registration.hpp"
#include "tests/account_fixture.hpp"
#include "tests/command_runner.hpp"
#include "tests/expected_documents.hpp"

namespace auth = orvane::auth;
namespace json = orvane::platform::json;
using orvane::testing::FakeReply;

namespace {

// Calls the account functions directly on a launcher state whose API address is the fake store's,
// and checks what they return and what they leave behind: the session in memory, the keyring
// entry, the "session-changed" payloads and the log lines. A test scripts the fake first and calls
// afterwards. Those about overlapping calls hold an operation, wait until the requests have
// arrived, change something, and only then release the replies, which fixes an order that threads
// alone would leave to chance.
constexpr const char* kSignedOutExpired =
    R"({"session":{"authenticated":false,"user_handle":null},"reason":"expired"})";
// Payloads are compared as whole strings, so the order of the members counts as well as their
// values.
constexpr const char* kSignedOutBanned =
    R"({"session":{"authenticated":false,"user_handle":null},"reason":"banned"})";

class Account : public orvane::testing::AccountTest {};
class AccountWithoutKeyring : public orvane::testing::NoKeyringTest {};

// Folds success and failure into one string, so that a single comparison covers both. Compact JSON
// cannot begin with "error: ", so the two never look alike.
std::string profile_text(const std::expected<json::Value, std::string>& p) {
  return p ? json::to_compact(*p) : "error: " + p.error();
}

}  // namespace

TEST_F(Account, TheProfile) {
  sign_in_as("ovl_tok");
  // The first record has every member, and only the null inside its badges is dropped. The second
  // shows the defaults: absent username, name and picture become null, while null badges and
  // absent tags both become an empty list.
  struct Case {
    const char* me;
    const char* profile;
  } cases[] = {
      {R"({"id":"u1","username":"ada","name":"Ada","picture":"https://cdn/p.png","badges":["a",null,"b"],"tags":["t"],"staff":true,"has_access":false})",
       R"({"id":"u1","username":"ada","name":"Ada","picture":"https://cdn/p.png","badges":["a","b"],"tags":["t"],"staff":true,"has_access":false})"},
      {R"({"id":"u1","badges":null,"staff":false,"has_access":true})",
       R"({"id":"u1","username":null,"name":null,"picture":null,"badges":[],"tags":[],"staff":false,"has_access":true})"},
  };
  for (const auto& c : cases) {
    fake->reply("LauncherMe", FakeReply::data(std::string(R"({"identity":{"me":)") + c.me + "}}"));
    EXPECT_EQ(profile_text(auth::fetch_profile(*state)), c.profile);
  }
  // Taken before the failing fetch further down, so it holds one request for each of the two
  // cases.
  const auto sent = fake->requests_for("LauncherMe");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer ovl_tok");
  EXPECT_EQ(sent[0].body, orvane::testing::expected::graphql_body(
                              "null", orvane::testing::expected::kLauncherMe, "LauncherMe"));
  // A required field missing is the decode failure, and the session stays.
  fake->reply("LauncherMe", FakeReply::data(R"({"identity":{"me":{"id":"u1","staff":false}}})"));
  // rfind with position 0 matches only at the start, so this is a prefix test and the decoder's
  // own wording after it stays open. The member missing here is has_access; the second case above
  // did without username, name and picture.
  EXPECT_EQ(profile_text(auth::fetch_profile(*state))
                .rfind("error: identity.me: could not decode the response: ", 0),
            0u);
  EXPECT_TRUE(auth::is_signed_in(session()));
}

TEST_F(Account, SignedOutThereIsNoProfileAndNoCall) {
  // No sign-in has happened yet, so this is the session of a fresh state.
  EXPECT_EQ(profile_text(auth::fetch_profile(*state)), "error: Not signed in");
  // A session with an empty token has to count as signed out, just like one that was never there.
  state->session.lock()->token = "";
  EXPECT_EQ(profile_text(auth::fetch_profile(*state)), "error: Not signed in");
  EXPECT_EQ(json::to_compact(auth::current_session(*state).to_json()),
            R"({"authenticated":false,"user_handle":null})");
  EXPECT_TRUE(fake->requests().empty());
}

// Three forms of a lost session give "expired": a null identity, a bare 401 and the
// UNAUTHENTICATED code. A refusal naming account_deleted or account_banned gives "banned", whether
// it comes as a 403 body or as a GraphQL error.
TEST_F(Account, ALostSessionSignsOutOnceWithItsReason) {
  struct Case {
    FakeReply reply;
    const char* text;
    const char* event;
  } cases[] = {
      {FakeReply::data(R"({"identity":{"me":null}})"), "The session is no longer valid",
       kSignedOutExpired},
      {FakeReply::text(401, ""), "The session is no longer valid", kSignedOutExpired},
      {FakeReply::graphql_error("who?", "UNAUTHENTICATED"), "The session is no longer valid",
       kSignedOutExpired},
      {FakeReply::text(403, R"({"reason":"account_deleted"})"),
       "This account is not allowed to use the API (account_deleted)", kSignedOutBanned},
      {FakeReply::graphql_error("banned", "FORBIDDEN", "account_banned"),
       "This account is not allowed to use the API (account_banned)", kSignedOutBanned},
  };
  for (const auto& c : cases) {
    // Each round ends signed out, so the next one needs a new session in memory and in the
    // keyring.
    sign_in_as("ovl_tok", "ada");
    // Without an entry to begin with, the check that it is gone would prove nothing.
    ASSERT_TRUE(stored());
    // The application keeps the payloads of earlier rounds. In the third round seen is 2, and
    // exactly 3 are expected afterwards.
    const std::size_t seen = app.payloads("session-changed").size();
    fake->reply("LauncherMe", c.reply);
    EXPECT_EQ(profile_text(auth::fetch_profile(*state)), std::string("error: ") + c.text);
    const auto events = app.payloads("session-changed");
    ASSERT_EQ(events.size(), seen + 1) << c.text;
    EXPECT_EQ(events.back(), c.event);
    // Compares with a whole empty session, so a handle or expiry left behind fails too, not just a
    // token.
    EXPECT_EQ(session(), auth::Session{});
    EXPECT_EQ(stored(), std::nullopt) << "the keyring entry is gone";
  }
  EXPECT_EQ(logs.find("the session is gone; signing out").size(), 5u);
}

// A 403 alone does not end a session, and the reason is matched by exact case: "Account_Banned"
// and "ACCOUNT_BANNED" are ordinary refusals, unlike account_banned in the test above.
TEST_F(Account, OtherRefusalsLeaveTheSession) {
  sign_in_as("ovl_tok");
  for (FakeReply reply :
       {FakeReply::text(403, "forbidden"), FakeReply::text(403, "Account_Banned"),
        FakeReply::graphql_error("no", "FORBIDDEN", "ACCOUNT_BANNED"), FakeReply::text(500, ""),
        FakeReply::graphql_error("bad", "BAD_USER_INPUT")}) {
    fake->reply("LauncherMe", reply);
    EXPECT_FALSE(auth::fetch_profile(*state));
  }
  EXPECT_TRUE(app.payloads("session-changed").empty());
  EXPECT_EQ(session().token, "ovl_tok");
  EXPECT_TRUE(stored());
}

TEST_F(Account, ManyCallsFailingAtOnceSignOutOnce) {
  sign_in_as("ovl_tok", "ada");
  fake->reply("LauncherMe", FakeReply::text(401, ""));
  // Set before any thread starts, so that no call can be answered early and sign out ahead of the
  // others.
  fake->hold("LauncherMe");
  constexpr int kCalls = 6;
  // Sized up front: each thread writes its own element and the vector never reallocates, so no
  // lock is needed.
  std::vector<std::string> texts(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    calls.emplace_back([&, i] { texts[i] = profile_text(auth::fetch_profile(*state)); });
  }
  // All six requests must have left with the live session before the first 401 is given. A call
  // starting later would find no session and return "Not signed in" instead.
  ASSERT_TRUE(fake->wait_held("LauncherMe", kCalls));
  fake->release("LauncherMe");
  for (auto& t : calls) t.join();
  for (const auto& t : texts) EXPECT_EQ(t, "error: The session is no longer valid");
  // Every caller gets the error, but the page hears of it once.
  EXPECT_EQ(app.payloads("session-changed"), std::vector<std::string>{kSignedOutExpired});
  EXPECT_EQ(logs.find("the session is gone; signing out").size(), 1u);
  EXPECT_EQ(stored(), std::nullopt);
}

// Profile fetches waiting on a slow store run on threads of their own: a quick command of the
// page is answered while every one of them waits, and each fetch once the store answers.
TEST_F(Account, AQuickCommandIsAnsweredWhileProfileFetchesWait) {
  // Not saved to the keyring, as only the session in memory matters here.
  sign_in_as("ovl_tok", "ada", false);
  fake->hold("LauncherMe");
  std::vector<std::future<std::pair<bool, std::string>>> fetches;
  for (int i = 0; i < 8; ++i)
    fetches.push_back(orvane::testing::start_command(app, "fetch_profile", "{}"));
  // The test application's runtime gives them two threads, both now waiting on the store.
  ASSERT_TRUE(fake->wait_held("LauncherMe", 2, std::chrono::seconds(60)));
  // The store is still held at this point, so an answer can only come if the command does not
  // queue behind the eight fetches. The limit is generous to allow for a slow machine.
  const auto [ok, settings] =
      orvane::testing::run_command(app, "get_settings", "{}", std::chrono::seconds(60));
  // None of the fetches could finish before this, so it has to come ahead of the waits below.
  fake->release("LauncherMe");
  EXPECT_TRUE(ok) << settings;
  for (auto& fetch : fetches) {
    // Checked before get(), which would otherwise block without limit on a fetch that never ends.
    ASSERT_EQ(fetch.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto [fetched, profile] = fetch.get();
    EXPECT_TRUE(fetched) << profile;
  }
}

TEST_F(Account, AFailureOfAnOlderSessionDoesNotEndANewerOne) {
  sign_in_as("ovl_old");
  fake->reply("LauncherMe", FakeReply::text(401, ""));
  fake->hold("LauncherMe");
  std::string text;
  std::thread call([&] { text = profile_text(auth::fetch_profile(*state)); });
  // The request must already be at the fake with the old token before the session is replaced;
  // otherwise the call could go out with the new one.
  ASSERT_TRUE(fake->wait_held("LauncherMe", 1));
  // Replaces the session in memory and in the keyring while the old call is still waiting for its
  // 401.
  sign_in_as("ovl_new", "newer");
  fake->release("LauncherMe");
  call.join();
  // The caller still learns that its own call failed; only the sign-out is left undone.
  EXPECT_EQ(text, "error: The session is no longer valid");
  EXPECT_EQ(session().token, "ovl_new");
  EXPECT_TRUE(app.payloads("session-changed").empty());
  // The entry must be the newer session in full. A sign-out that checked memory but deleted the
  // entry regardless would fail here.
  EXPECT_EQ(
      stored(),
      R"({"schema":2,"token":"ovl_new","expires_at":1924992000,"user_handle":"newer","children":{},"registered":true})");
}

TEST_F(Account, SignOutSessionGoneActsOnce) {
  sign_in_as("ovl_tok");
  auth::sign_out_session_gone(*state, "expired", std::nullopt);
  // The session is already gone, so this second call emits nothing and its "banned" replaces no
  // earlier reason.
  auth::sign_out_session_gone(*state, "banned", std::nullopt);
  EXPECT_EQ(app.payloads("session-changed"), std::vector<std::string>{kSignedOutExpired});
  EXPECT_EQ(logs.find("the session is gone; signing out").size(), 1u);
  // The placeholder developer session is cleared the same way.
  sign_in_as("ovl_developer", "dev", false);
  auth::sign_out_session_gone(*state, "banned", std::nullopt);
  EXPECT_EQ(app.payloads("session-changed").back(), kSignedOutBanned);
}

TEST_F(Account, LogoutClearsTheSessionWhateverTheServerSays) {
  // One success and two failures, a 401 and a 502, and the local result has to be the same for all
  // three.
  for (FakeReply reply : {FakeReply::data(R"({"identity":{"logout":true}})"),
                          FakeReply::text(401, ""), FakeReply::text(502, "")}) {
    sign_in_as("ovl_tok");
    fake->reply("Logout", reply);
    EXPECT_TRUE(auth::logout(*state));
    EXPECT_EQ(session(), auth::Session{});
    EXPECT_EQ(stored(), std::nullopt);
  }
  // Two lines for three logouts: the accepted one logs no failure.
  EXPECT_EQ(logs.find("server-side logout failed; clearing the local session anyway").size(), 2u);
  // Even the 401 raises no event here, although the same reply to a profile fetch does.
  EXPECT_TRUE(app.payloads("session-changed").empty());
  const auto sent = fake->requests_for("Logout");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer ovl_tok");
  EXPECT_EQ(sent[0].body, orvane::testing::expected::graphql_body(
                              "null", orvane::testing::expected::kLogout, "Logout"));

  // Signed out: no call, and still a success.
  fake->clear_requests();
  EXPECT_TRUE(auth::logout(*state));
  EXPECT_TRUE(fake->requests().empty());
}

// The session in memory stays because the saved entry could not be removed: dropping it would show
// a sign-out while the sign-in was still stored.
TEST_F(AccountWithoutKeyring, ALogoutWhoseEntryCannotBeDeletedFailsAndKeepsTheSession) {
  sign_in_as("ovl_tok", "ada", false);
  auto done = auth::logout(*state);
  ASSERT_FALSE(done);
  // Said in words; the bus's own text stays in the log.
  EXPECT_EQ(done.error(),
            "The system keyring could not be reached, so the sign-in saved on this PC could not "
            "be removed and you are still signed in. Make sure a keyring service (such as GNOME "
            "Keyring) is running, then try again.");
  const auto logged = logs.find("logout: the stored session could not be deleted; still signed in");
  ASSERT_EQ(logged.size(), 1u) << logs.dump();
  // The log field names the bus service that was missing, a detail the message for the user leaves
  // out.
  EXPECT_NE(logged[0].field("error").value_or("").find("org.freedesktop.secrets"),
            std::string::npos)
      << logs.dump();
  EXPECT_EQ(session().token, "ovl_tok");
  // The server was asked to log out once, even though the local half then failed.
  EXPECT_EQ(fake->count("Logout"), 1u);
}

// Unlike a logout, a lost session is cleared from memory even when the keyring cannot be reached,
// and the failure is only logged.
TEST_F(AccountWithoutKeyring, ASessionLossWithoutKeyringStillSignsOut) {
  sign_in_as("ovl_tok", "ada", false);
  fake->reply("LauncherMe", FakeReply::text(401, ""));
  EXPECT_FALSE(auth::fetch_profile(*state));
  EXPECT_EQ(session(), auth::Session{});
  EXPECT_EQ(logs.find("could not clear the keychain entry").size(), 1u);
  EXPECT_EQ(app.payloads("session-changed"), std::vector<std::string>{kSignedOutExpired});
}

TEST_F(Account, RegistrationMarksTheSessionOnlyWhenTheApiAgrees) {
  sign_in_as("ovl_tok");
  // sign_in_as makes a session that is already registered, so the mark is taken off in memory
  // first.
  state->session.lock()->registered = false;
  // Applies to one request only; the next registration gets the fake's usual answer. A reply of
  // false is a well-formed answer, yet it must not count as registered.
  fake->reply_once("RegisterLauncherSession",
                   FakeReply::data(R"({"identity":{"registerLauncherSession":false}})"));
  auth::register_launcher_session(*state);
  EXPECT_FALSE(session().registered);
  EXPECT_EQ(logs.find("could not register this install's session").size(), 1u);

  auth::register_launcher_session(*state);
  EXPECT_TRUE(session().registered);
  EXPECT_EQ(logs.find("registered this install's session with the api").size(), 1u);
  EXPECT_EQ(
      stored(),
      R"({"schema":2,"token":"ovl_tok","expires_at":1924992000,"user_handle":"earlier","children":{},"registered":true})");

  // A refusal that is no session loss leaves it unregistered and signed in.
  state->session.lock()->registered = false;
  fake->reply_once("RegisterLauncherSession", FakeReply::text(403, "region"));
  auth::register_launcher_session(*state);
  EXPECT_FALSE(session().registered);
  EXPECT_TRUE(auth::is_signed_in(session()));

  // A 401 is a session loss here as well, so registration goes through the same sign-out and event
  // as a profile fetch.
  fake->reply_once("RegisterLauncherSession", FakeReply::text(401, ""));
  auth::register_launcher_session(*state);
  EXPECT_EQ(session(), auth::Session{});
  EXPECT_EQ(app.payloads("session-changed"), std::vector<std::string>{kSignedOutExpired});

  // Signed out: nothing is sent.
  const std::size_t sent = fake->count("RegisterLauncherSession");
  auth::register_launcher_session(*state);
  EXPECT_EQ(fake->count("RegisterLauncherSession"), sent);
}

TEST_F(Account, ARegistrationThatEndsAfterASignOutChangesNothing) {
  sign_in_as("ovl_tok");
  state->session.lock()->registered = false;
  // Keeps the registration unanswered until the logout has finished.
  fake->hold("RegisterLauncherSession");
  std::thread reg([&] { auth::register_launcher_session(*state); });
  ASSERT_TRUE(fake->wait_held("RegisterLauncherSession", 1));
  // Runs while the registration waits, and empties both the memory and the keyring.
  ASSERT_TRUE(auth::logout(*state));
  fake->release("RegisterLauncherSession");
  reg.join();
  // The late answer belongs to a session that has ended. Writing it back with its registered mark
  // would sign the user in again, here or through the keyring at a later start.
  EXPECT_EQ(session(), auth::Session{});
  EXPECT_EQ(stored(), std::nullopt);
}
