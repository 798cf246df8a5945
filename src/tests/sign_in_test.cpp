// Browser sign-in against the fake store API and a real Secret Service: the attempt, the
// callback and its checks, the redemption and what each failure tells the user.
#include <gtest/gtest.h>

#include "auth/sign_in.hpp"
#include "deep_links/deep_link_routing.hpp"
#include "platform/json/parse.hpp"
#include "support/eventually.hpp"
#include "tests/account_fixture.hpp"
#include "tests/expected_documents.hpp"

namespace auth = orvane::auth;
namespace json = orvane::platform::json;
using orvane::testing::FakeReply;

namespace {

// These texts are compared whole with what the interface receives, so a change of wording in the
// launcher has to be made here too.
constexpr const char* kExpiredLink =
    "The sign-in link expired. Please try again. Contact support if this keeps happening.";
constexpr const char* kNotAllowed = "This account is not allowed to sign in";
constexpr const char* kUnreachable =
    "Couldn't reach Orvane. Check your connection and try again. Contact support if this keeps "
    "happening.";
constexpr const char* kGeneric =
    "Something went wrong on our end. Please try again. Contact support if this keeps happening.";
constexpr const char* kNotSaved =
    "Signed in, but your sign-in couldn't be saved on this PC, so you'll need to sign in again "
    "next time.";

// Quotes with the launcher's own JSON writer, so the expected documents follow its escaping rather
// than test it.
std::string json_text(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

// Builds the exact text of a login-finished event, key order included. A missing handle or error
// is written as null, but a missing warning leaves its key out: finished(true, "ada",
// std::nullopt) gives {"session":{"authenticated":true,"user_handle":"ada"},"error":null}.
std::string finished(bool authenticated, const std::optional<std::string>& handle,
                     const std::optional<std::string>& error,
                     const std::optional<std::string>& warning = std::nullopt) {
  std::string out = std::string("{\"session\":{\"authenticated\":") +
                    (authenticated ? "true" : "false") +
                    ",\"user_handle\":" + (handle ? json_text(*handle) : "null") +
                    "},\"error\":" + (error ? json_text(*error) : "null");
  if (warning) out += ",\"warning\":" + json_text(*warning);
  return out + "}";
}

class SignIn : public orvane::testing::AccountTest {
 protected:
  // Starts an attempt and returns its state, the value a callback must repeat to be accepted. If
  // the attempt can't start, value() throws and the test fails there.
  std::string begin() {
    const json::Value start = auth::begin_login(*state).value();
    return start.find("state")->as_string();
  }
};

class SignInWithoutKeyring : public orvane::testing::NoKeyringTest {};

}  // namespace

TEST_F(SignIn, BeginOpensTheBrowserAndLogsNoState) {
  const json::Value start = auth::begin_login(*state).value();
  const std::string value = start.find("state")->as_string();
  const std::string page = state->api_endpoint.current().auth_url;
  const std::string url = page + (page.find('?') == std::string::npos ? "?" : "&") +
                          "client=desktop&state=" + value +
                          "&redirect=ov-launcher%3A%2F%2Fauth&callback=code";
  EXPECT_EQ(json::to_compact(start),
            "{\"state\":" + json_text(value) + ",\"url\":" + json_text(url) + ",\"opened\":true}");
  EXPECT_EQ(app.opened(), std::vector<std::string>{url});
  const auto line = logs.find("begin_login: opening browser to auth url");
  ASSERT_EQ(line.size(), 1u);
  // The record holds the page without its query, because the query carries the state.
  EXPECT_EQ(line[0].field("url"), page);
  EXPECT_FALSE(logged_anywhere(value)) << logs.dump();
  // Starting is answered by the return value alone; the interface gets no event until the attempt
  // ends.
  EXPECT_TRUE(app.emitted().empty());
}

TEST_F(SignIn, ABrowserThatCannotOpenLeavesTheAttemptInFlight) {
  app.open_failure = "no browser here";
  const json::Value start = auth::begin_login(*state).value();
  // A browser that fails to open is no error of begin_login: the state and URL still come back,
  // with opened set to false.
  EXPECT_FALSE(start.find("opened")->as_bool());
  const auto warned = logs.find("begin_login: could not open the browser");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), "no browser here");
  // The state from that same answer still completes the sign-in, so the failure to open must not
  // end the attempt.
  auth::handle_auth_callback(*state, "code-1", start.find("state")->as_string());
  EXPECT_EQ(app.payloads("login-finished"),
            std::vector<std::string>{finished(true, "ada", std::nullopt)});
}

TEST_F(SignIn, ASignInPageThatDoesNotAnswerIsSaidAndNoBrowserOpens) {
  // Started while the page still answers, so that there is an attempt in flight for the failed one
  // to end.
  const std::string earlier = begin();
  // Nothing listens on the discard port of the loopback address.
  state->api_endpoint.replace({fake->base_url(), "http://127.0.0.1:9/v1/auth/login"});
  const auto start = auth::begin_login(*state);
  // The failure goes back to the caller as an error, and no login-finished event is sent for
  // either attempt.
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), "Can't reach the Orvane store. Check your connection, then try again.");
  EXPECT_EQ(app.opened().size(), 1u) << "only the earlier attempt's page";
  const auto warned = logs.find("begin_login: the sign-in page does not answer");
  ASSERT_EQ(warned.size(), 1u) << logs.dump();
  EXPECT_EQ(warned[0].field("url"), "http://127.0.0.1:9/v1/auth/login");
  // The attempt before it is over: its callback finds none.
  auth::handle_auth_callback(*state, "code", earlier);
  EXPECT_TRUE(app.payloads("login-finished").empty());
  EXPECT_EQ(logs.find("dropping auth callback: no sign-in is in progress").size(), 1u);
}

TEST_F(SignIn, WhetherASignInCouldStartIsToldBeforeOneIsAskedFor) {
  // No value means that a sign-in could start; otherwise the result is the text to show, the same
  // one begin_login fails with.
  EXPECT_EQ(auth::sign_in_unreachable(*state), std::nullopt);
  // Nothing listens on the discard port of the loopback address.
  state->api_endpoint.replace({fake->base_url(), "http://127.0.0.1:9/v1/auth/login"});
  EXPECT_EQ(auth::sign_in_unreachable(*state),
            "Can't reach the Orvane store. Check your connection, then try again.");
  // Asking starts nothing: no browser opens.
  EXPECT_TRUE(app.opened().empty());
}

TEST_F(SignIn, ACallbackRedeemsTheCodeStoresTheSessionAndRegistersIt) {
  // Held so that the state before registration can be read below. Otherwise the background request
  // might finish first and the stored session would already say registered.
  fake->hold("RegisterLauncherSession");
  const std::string value = begin();
  auth::handle_auth_callback(*state, "the-code", value);

  // Checked without waiting: handle_auth_callback returns only after the code is redeemed and the
  // event is sent.
  EXPECT_EQ(app.payloads("login-finished"),
            std::vector<std::string>{finished(true, "ada", std::nullopt)});
  // A sign-in is told through login-finished only; a session-changed beside it would report the
  // same change twice.
  EXPECT_TRUE(app.payloads("session-changed").empty());
  const auto redeem = fake->requests_for("RedeemLoginCode");
  ASSERT_EQ(redeem.size(), 1u);
  // There is no session yet at this point, so the code and the state are all that the request can
  // show for itself.
  EXPECT_FALSE(redeem[0].has_header("Authorization"));
  EXPECT_EQ(redeem[0].body, orvane::testing::expected::graphql_body(
                                R"({"code":"the-code","state":)" + json_text(value) +
                                    ",\"device\":" + device_json() + "}",
                                orvane::testing::expected::kRedeemLoginCode, "RedeemLoginCode"));
  // The session is stored before it is registered, with registered false. The expiry is in Unix
  // seconds: 1924992000 is 2031-01-01T00:00:00Z.
  EXPECT_EQ(
      stored(),
      R"({"schema":2,"token":"ovl_fake_session","expires_at":1924992000,"user_handle":"ada","children":{},"registered":false})");
  const auto signed_in = logs.find("signed in");
  ASSERT_EQ(signed_in.size(), 1u);
  EXPECT_EQ(signed_in[0].field("user"), "user-1");

  // The registration follows in the background, with the new session's token.
  ASSERT_TRUE(fake->wait_held("RegisterLauncherSession", 1));
  // Only now may the fake answer. The wait above made sure that the request had arrived, so the
  // check of the stored session ran while registration was still open.
  fake->release("RegisterLauncherSession");
  ASSERT_TRUE(fake->wait_for("RegisterLauncherSession"));
  const auto reg = fake->requests_for("RegisterLauncherSession");
  EXPECT_EQ(reg[0].header("Authorization"), "Bearer ovl_fake_session");
  EXPECT_EQ(reg[0].body,
            orvane::testing::expected::graphql_body(
                "{\"device\":" + device_json() + "}",
                orvane::testing::expected::kRegisterLauncherSession, "RegisterLauncherSession"));
  // The fake has the request before the launcher has dealt with the reply, so the flag is polled,
  // for about two seconds at most (200 times 10 ms).
  for (int i = 0; i < 200 && !session().registered; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(session().registered);
  EXPECT_EQ(
      stored(),
      R"({"schema":2,"token":"ovl_fake_session","expires_at":1924992000,"user_handle":"ada","children":{},"registered":true})");
  // Neither the code nor the state shows in any log record.
  EXPECT_FALSE(logged_anywhere("the-code")) << logs.dump();
  EXPECT_FALSE(logged_anywhere(value)) << logs.dump();
}

TEST_F(SignIn, ACallbackWithAnotherStateIsIgnoredAndTheAttemptGoesOn) {
  const std::string value = begin();
  // Two near misses: the right state with one character more, then another text of the right
  // length. Neither a matching beginning nor a matching length may be enough.
  auth::handle_auth_callback(*state, "stray-code", value + "x");
  auth::handle_auth_callback(*state, "stray-code", std::string(value.size(), 'A'));
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_EQ(logs.find("sign-in callback state does not match the attempt in flight").size(), 2u);
  // A callback that doesn't match is dropped before any request, so it can neither use up a code
  // nor end the attempt.
  EXPECT_EQ(fake->count("RedeemLoginCode"), 0u);

  // The attempt has outlived both strays and still accepts its own state.
  auth::handle_auth_callback(*state, "good-code", value);
  EXPECT_EQ(app.payloads("login-finished"),
            std::vector<std::string>{finished(true, "ada", std::nullopt)});
}

TEST_F(SignIn, OnlyTheLatestAttemptCounts) {
  const std::string first = begin();
  // Replaces the first attempt. The first state is now treated like any foreign one: its callback
  // is ignored and leaves the second attempt open.
  const std::string second = begin();
  auth::handle_auth_callback(*state, "code", first);
  EXPECT_TRUE(app.emitted().empty());
  auth::handle_auth_callback(*state, "code", second);
  EXPECT_EQ(app.payloads("login-finished").size(), 1u);
  EXPECT_EQ(fake->count("RedeemLoginCode"), 1u);
}

TEST_F(SignIn, CallbacksWithoutAnAttemptAreDropped) {
  // Nothing was begun here, while the callback below comes after a cancel. Both must end in the
  // same log record, which is why two are expected.
  auth::handle_auth_callback(*state, "code", "state");
  const std::string value = begin();
  auth::cancel_login(*state);
  auth::handle_auth_callback(*state, "code", value);
  EXPECT_EQ(logs.find("dropping auth callback: no sign-in is in progress").size(), 2u);
  // An unreadable callback has a log text of its own, but without an attempt it is dropped just as
  // quietly, with no event to the interface.
  auth::report_unreadable_auth_callback(*state, std::nullopt, "[]");
  EXPECT_EQ(logs.find("dropping unreadable auth callback: no sign-in is in progress").size(), 1u);
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_EQ(fake->count("RedeemLoginCode"), 0u);
}

TEST_F(SignIn, TheSameLinkTwiceRedeemsOnce) {
  const std::string value = begin();
  // Both links arrive in one call. The first uses up the attempt, so the second finds none, and
  // the code is redeemed once.
  orvane::deep_links::handle_deep_links(*state,
                                        {"ov-launcher://auth?code=zq81code&state=" + value,
                                         "ov-launcher://auth?code=zq81code&state=" + value});
  ASSERT_TRUE(app.wait_for("login-finished"));
  // login-finished comes from the first link; the second may be handled a little later, so its
  // record gets up to a second (100 times 10 ms).
  for (int i = 0; i < 100 && logs.find("dropping auth callback: no sign-in is in progress").empty();
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(logs.find("dropping auth callback: no sign-in is in progress").size(), 1u);
  EXPECT_EQ(app.payloads("login-finished").size(), 1u);
  EXPECT_EQ(fake->count("RedeemLoginCode"), 1u);
  const auto received = logs.find("received deep link");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].field("host"), "auth");
  // Only the names of the parameters are logged. The checks below make sure that neither the code
  // nor the state appears as a value.
  EXPECT_EQ(received[0].field("keys"), R"(["code", "state"])");
  EXPECT_FALSE(logged_anywhere("zq81code")) << logs.dump();
  EXPECT_FALSE(logged_anywhere(value)) << logs.dump();
}

TEST_F(SignIn, AnUnreadableLinkFailsTheAttempt) {
  const std::string value = begin();
  // The state is the right one but the code is missing. The matching state ties the link to this
  // attempt, so it fails the attempt instead of being dropped.
  orvane::deep_links::handle_deep_links(*state, {"ov-launcher://auth?state=" + value});
  ASSERT_TRUE(app.wait_for("login-finished"));
  EXPECT_EQ(app.payloads("login-finished"),
            std::vector<std::string>{finished(false, std::nullopt, kGeneric)});
  const auto failed = logs.find("auth deep link carried no readable sign-in; failing the attempt");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("keys"), R"(["state"])");
  // The attempt is over.
  auth::handle_auth_callback(*state, "code", value);
  // The count stays at one: the late callback with the right state neither redeems a code nor
  // sends a second event.
  EXPECT_EQ(app.payloads("login-finished").size(), 1u);
}

TEST_F(SignIn, OtherLinksLeaveTheAttemptOpen) {
  // Stays valid through all the links below; the last step of the test uses it to show that the
  // attempt is still open.
  const std::string value = begin();
  // A package-manager link whose path happens to hold "auth", bare and stray sign-in callbacks
  // that any web page can open, and links of the other kinds.
  orvane::deep_links::handle_deep_links(
      *state,
      {"ov-launcher://kiv/install/com.author.tools",
       "ov-launcher:kiv/install?name=com.author.tools", "ov-launcher://auth",
       "ov-launcher://auth?code=stolen", "ov-launcher://auth?state=guess", "ov-launcher:authorize",
       "ov-launcher://call/4815162342", "ov-launcher://launch/author?mode=vr",
       "ov-launcher://auth?code=stolen&state=guess"});
  // Four links end here: the bare "auth", the one with only a code, the one with only a guessed
  // state, and "authorize". The link with both a code and a state can be read, so it is logged as
  // a mismatch instead.
  const char* dropped =
      "dropping unreadable auth callback: it does not carry the state of the attempt in flight";
  // Links are handled in the background, so this waits for the fourth drop and the mismatch
  // together, about two seconds at most. The exact counts are checked afterwards, which also
  // catches a drop too many.
  for (int i = 0;
       i < 200 &&
       (logs.find(dropped).size() < 4 ||
        logs.find("sign-in callback state does not match the attempt in flight").empty());
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(logs.find(dropped).size(), 4u) << logs.dump();
  // One package-manager link is usable and the other isn't, yet both reach the interface: two
  // kiv-deep-link events are expected below.
  EXPECT_EQ(logs.find("unusable kiv deep link").size(), 1u);
  EXPECT_EQ(logs.find("kiv install link").size(), 1u);
  EXPECT_EQ(logs.find("call deep link").size(), 1u);
  // The loop above doesn't wait for this record, so it gets a wait of its own.
  EXPECT_TRUE(orvane::testing::eventually([&] {
    return logs.find("launch link names a game that is not installed; ignored").size() == 1;
  }));
  EXPECT_TRUE(logs.find("auth deep link carried no readable sign-in; failing the attempt").empty());
  // The call link and the two package-manager links go to the interface as links; nothing
  // reads as a sign-in.
  EXPECT_EQ(app.emitted().size(), 3u);
  EXPECT_EQ(app.payloads("call-link").size(), 1u);
  EXPECT_EQ(app.payloads("kiv-deep-link").size(), 2u);
  EXPECT_EQ(fake->count("RedeemLoginCode"), 0u);

  // The real callback still completes the attempt.
  orvane::deep_links::handle_deep_links(*state,
                                        {"ov-launcher://auth?code=good-code&state=" + value});
  ASSERT_TRUE(app.wait_for("login-finished"));
  EXPECT_EQ(app.payloads("login-finished"),
            std::vector<std::string>{finished(true, "ada", std::nullopt)});
}

TEST_F(SignIn, FailedRedemptionsKeepTheEarlierSession) {
  // One refused redemption: the reply of the store, the text for the user, and the log record with
  // one of its fields. With a null field only the record itself is looked for.
  struct Case {
    // A plain HTTP status and a GraphQL error code must lead to the same result: 401 and
    // UNAUTHENTICATED give the expired link, 403 and FORBIDDEN the account that isn't allowed.
    FakeReply reply;
    // The reason is matched exactly: "login_code_invalid" gives the expired link, while
    // "LOGIN_CODE_INVALID" falls through to the general failure. The last three rows are
    // successful replies with an unusable session: an empty token, an expiry without a time, and
    // no user.
    const char* outcome;
    const char* log;
    const char* field;
    const char* value;
  } cases[] = {
      {FakeReply::text(401, ""), kExpiredLink, "sign-in code refused as unauthenticated", nullptr,
       nullptr},
      {FakeReply::graphql_error("who?", "UNAUTHENTICATED"), kExpiredLink,
       "sign-in code refused as unauthenticated", nullptr, nullptr},
      {FakeReply::text(403, "account_banned"), kNotAllowed, "sign-in refused: account not allowed",
       "reason", "account_banned"},
      {FakeReply::graphql_error("no", "FORBIDDEN", "region"), kNotAllowed,
       "sign-in refused: account not allowed", "reason", "region"},
      {FakeReply::text(503, ""), kUnreachable, "sign-in: launcher api unreachable", "detail",
       "503 Service Unavailable: "},
      {FakeReply::graphql_error("code used", "BAD_USER_INPUT", "login_code_invalid"), kExpiredLink,
       "sign-in code refused", "message", "code used"},
      {FakeReply::graphql_error("code used", "BAD_USER_INPUT", "LOGIN_CODE_INVALID"), kGeneric,
       "sign-in: redeeming the code failed", "error", "code used"},
      {FakeReply::graphql_error("nope", std::nullopt, "other"), kGeneric,
       "sign-in: redeeming the code failed", "error", "nope"},
      {FakeReply::data(
           R"({"identity":{"redeemLoginCode":{"session_token":"","expires_at":"2031-01-01T00:00:00Z","user":{"id":"u","username":"x"}}}})"),
       kGeneric, "sign-in: redeeming the code failed", "error",
       "identity.redeemLoginCode: the api returned an empty session token"},
      {FakeReply::data(
           R"({"identity":{"redeemLoginCode":{"session_token":"t","expires_at":"2031-01-01","user":{"id":"u","username":"x"}}}})"),
       kGeneric, "sign-in: redeeming the code failed", nullptr, nullptr},
      {FakeReply::data(
           R"({"identity":{"redeemLoginCode":{"session_token":"t","expires_at":"2031-01-01T00:00:00Z"}}})"),
       kGeneric, "sign-in: redeeming the code failed", nullptr, nullptr},
  };
  // Gives every case a session to lose. Its handle, "earlier", is the one the failure events must
  // still show.
  sign_in_as("ovl_earlier");
  const auto before = stored();
  for (const auto& c : cases) {
    fake->reply("RedeemLoginCode", c.reply);
    // Events pile up over the cases, so each case looks for exactly one more than before.
    const std::size_t seen = app.payloads("login-finished").size();
    // Each round needs a fresh attempt, since a failed redemption ends the attempt as well.
    auth::handle_auth_callback(*state, "code", begin());
    const auto payloads = app.payloads("login-finished");
    ASSERT_EQ(payloads.size(), seen + 1) << c.outcome;
    // The event reports the session as it now is, not the outcome of the attempt: authenticated
    // stays true beside the error, because the earlier session still holds.
    EXPECT_EQ(payloads.back(), finished(true, "earlier", std::string(c.outcome))) << c.log;
    const auto line = logs.find(c.log);
    ASSERT_FALSE(line.empty()) << c.log << "\n" << logs.dump();
    if (c.field != nullptr) {
      // Several cases share a log text, such as the two unauthenticated ones, so the newest record
      // is the one to compare.
      EXPECT_EQ(line.back().field(c.field), c.value) << c.log;
    }
  }
  EXPECT_EQ(logs.find("sign-in: redeeming the code failed").back().level,
            orvane::platform::log::Level::error);
  EXPECT_EQ(session().token, "ovl_earlier");
  // The stored document must be the same byte for byte: a failed sign-in may not rewrite it, and
  // no registration is sent.
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(app.payloads("session-changed").empty());
  EXPECT_EQ(fake->count("RegisterLauncherSession"), 0u);
}

TEST_F(SignIn, ASignInReplacesTheEarlierSessionAndItsChildren) {
  sign_in_as("ovl_earlier");
  // A child session obtained under the earlier sign-in. The new session must start with none, or
  // this one would be carried over to another account.
  state->session.lock()->children["app:g"] = {"child", 1, 0};
  auth::handle_auth_callback(*state, "code", begin());
  const auto s = session();
  EXPECT_EQ(s.token, "ovl_fake_session");
  EXPECT_EQ(s.user_handle, "ada");
  EXPECT_TRUE(s.children.empty());
  // Replacing a session is told like a first sign-in, through login-finished alone.
  EXPECT_TRUE(app.payloads("session-changed").empty());
}

TEST_F(SignInWithoutKeyring, ASessionThatCannotBeSavedStillSignsIn) {
  auth::handle_auth_callback(*state, "code",
                             auth::begin_login(*state).value().find("state")->as_string());
  // Failing to save is a warning and not an error: authenticated is true, error is null, and the
  // warning key appears only in this case.
  EXPECT_EQ(app.payloads("login-finished"),
            std::vector<std::string>{finished(true, "ada", std::nullopt, kNotSaved)});
  EXPECT_EQ(logs.find("signed in, but the session could not be saved").size(), 1u) << logs.dump();
  // The session is in use from memory although it was not saved, so the launcher is signed in for
  // as long as it runs.
  EXPECT_EQ(session().token, "ovl_fake_session");
}
