// chat_request against the fake store API's GraphQL route standing in for the Pellix API.
#include <gtest/gtest.h>

#include <future>

#include "app/app_state.hpp"
#include "chat/chat_hub.hpp"
#include "chat/chat_request.hpp"
#include "chat/operations.hpp"
#include "commands/command_table.hpp"
#include "fakes/fake_store_api.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "tests/fake_app.hpp"

namespace orvane::chat {
namespace {

namespace json = platform::json;
using testing::FakeReply;

// Runs chat_request against a local fake server, so each test scripts a reply by operation name,
// sends one or more requests, then checks the answer, the recorded traffic, the logs or the hub's
// reconnect signal. The tests share the session held in state and the hub. Most call chat_request
// directly through request(), while the last goes through command dispatch, which is handed only
// the app.
class ChatRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before sign_in, which dereferences state.
    state = testing::manage_state(app);
    app.managed().manage(hub);
    sign_in("tok-1");
  }
  // Replaces the whole session, so a test can call it again to change user. A nullopt token means
  // signed out.
  void sign_in(std::optional<std::string> token) {
    *state->session.lock() =
        auth::Session{auth::kSessionSchema, std::move(token), std::nullopt, "me", {}, true};
  }
  // The parse result is dereferenced unchecked, so variables must be valid JSON text.
  std::expected<json::Value, ChatError> request(const std::string& op,
                                                std::string_view variables = "null") {
    return chat_request(*state, hub.get(), op, *json::parse(variables));
  }

  testing::FakeStoreApi pellix;
  // Declared after pellix because it needs base_url(), and before app so that the override is
  // already in place when the app is built. The added slash must not double up: the first test
  // still expects the path /graphql.
  testing::ScopedEnv env{"PELLIX__CHAT__API_URL", (pellix.base_url() + "/").c_str()};
  testing::FakeApp app;
  std::shared_ptr<AppState> state;
  std::shared_ptr<ChatHub> hub = std::make_shared<ChatHub>();
};

TEST_F(ChatRequest, SendsTheBearerAndTheCompactBodyAndAnswersTheData) {
  pellix.reply("ChatMessages", FakeReply::data(R"({"chat":{"messages":{"items":[]}}})"));
  // Variables may be given by position. Here "c1" becomes conversation_id, the two nulls
  // before_seq and after_seq, and 20 first, as the expected body shows.
  auto answer = request("ChatMessages", R"(["c1",null,null,20])");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(json::to_compact(*answer), R"({"chat":{"messages":{"items":[]}}})");

  const auto sent = pellix.requests_for("ChatMessages");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/graphql");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[0].header("User-Agent"), "orvane-launcher/0.6.37");
  // Compared as one string, so key order, the absence of spaces and the explicit nulls all count.
  // The query text goes through the serializer to get the same JSON escaping as the sent body.
  EXPECT_EQ(
      sent[0].body,
      R"({"variables":{"conversation_id":"c1","before_seq":null,"after_seq":null,"first":20},)"
      R"("query":)" +
          json::to_compact(json::Value(find_chat_operation("ChatMessages")->document)) +
          R"(,"operationName":"ChatMessages"})");
  EXPECT_FALSE(hub->reconnect.try_take());
}

TEST_F(ChatRequest, RepliesBecomeDataOrChatErrors) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string expected;  // the data, or the ChatError as JSON
    // Whether the reply must also raise the hub's reconnect signal, which takes the exact code
    // UNAUTHENTICATED.
    bool wakes = false;
  };
  // A non-empty errors list wins over data and only its first entry counts, while an empty list is
  // ignored. Data is accepted even with status 500, and false or [] are real answers; only missing
  // or null data fails. A 401 counts as a refused session when its body is JSON, but as
  // UNAVAILABLE when it is HTML.
  const Case cases[] = {
      {"401 with json", FakeReply::json("{}", 401),
       R"({"code":"UNAUTHENTICATED","reason":null,"message":"the session was refused"})", true},
      {"401 with html", FakeReply::text(401, "<html>nope</html>"),
       R"({"code":"UNAVAILABLE","reason":null,"message":"Pellix answered 401 Unauthorized"})"},
      {"own code, no reason", FakeReply::graphql_error("slow down", "RATE_LIMITED"),
       R"({"code":"RATE_LIMITED","reason":null,"message":"slow down"})"},
      {"refused session at 200", FakeReply::graphql_error("who?", "UNAUTHENTICATED", "expired"),
       R"({"code":"UNAUTHENTICATED","reason":"expired","message":"who?"})", true},
      {"lower-case code does not wake", FakeReply::graphql_error("who?", "unauthenticated"),
       R"({"code":"unauthenticated","reason":null,"message":"who?"})"},
      {"first error bare, later ignored",
       FakeReply::json(R"({"errors":[{},{"message":"x"}],"data":{"a":1}})"),
       R"({"code":"OTHER","reason":null,"message":"the request was refused"})"},
      {"errors empty", FakeReply::json(R"({"errors":[],"data":{"a":1}})"), R"({"a":1})"},
      {"500 with data", FakeReply::json(R"({"data":{"a":2}})", 500), R"({"a":2})"},
      {"data false", FakeReply::json(R"({"data":false})"), "false"},
      {"data empty list", FakeReply::json(R"({"data":[]})"), "[]"},
      {"no data", FakeReply::json("{}"),
       R"({"code":"OTHER","reason":null,"message":"ChatViewer: Pellix returned no data"})"},
      {"null data", FakeReply::json(R"({"data":null})"),
       R"({"code":"OTHER","reason":null,"message":"ChatViewer: Pellix returned no data"})"},
      {"502 not json", FakeReply::text(502, "bad gateway"),
       R"({"code":"UNAVAILABLE","reason":null,"message":"Pellix answered 502 Bad Gateway"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pellix.reply("ChatViewer", c.reply);
    auto answer = request("ChatViewer", "{}");
    EXPECT_EQ(answer ? json::to_compact(*answer) : json::to_compact(answer.error().to_json()),
              c.expected);
    // Taking the signal also clears it, so a case that wakes the hub cannot affect the next one.
    EXPECT_EQ(hub->reconnect.try_take(), c.wakes);
  }
  EXPECT_EQ(pellix.requests_for("ChatViewer").size(), std::size(cases))
      << "one attempt each, no retry";
}

TEST_F(ChatRequest, AReplyOverTheCapIsRefused) {
  FakeReply endless = FakeReply::json(std::string(64 * 1024, ' '));
  endless.endless = true;
  pellix.reply("ChatViewer", endless);
  testing::LogCapture logs;
  auto answer = request("ChatViewer");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "UNAVAILABLE");
  // The status is a plain 200, so the refusal comes from the body's size alone.
  EXPECT_EQ(answer.error().message, "Pellix answered 200 OK");
  EXPECT_EQ(logs.find("chat response refused: larger than the limit").size(), 1u);
  EXPECT_TRUE(logs.find("chat response was not json").empty()) << "it was not read, so not judged";
}

TEST_F(ChatRequest, NothingIsSentWhenTheCallCannotBeMade) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::string op, variables, code, message;
  };
  // The first two rows each hold two faults, which pins the order of checks: the session comes
  // before the operation name and the variables. An empty token counts as signed out.
  const Case cases[] = {
      {"signed out, bad name", std::nullopt, "chatviewer", "null", "NOT_SIGNED_IN",
       "sign in to use chat"},
      {"signed out, bad variables", std::nullopt, "CallsCall", "{}", "NOT_SIGNED_IN",
       "sign in to use chat"},
      {"empty token", "", "ChatViewer", "null", "NOT_SIGNED_IN", "sign in to use chat"},
      {"name in another case", "tok", "chatviewer", "null", "BAD_USER_INPUT",
       "unknown operation chatviewer"},
      {"required key missing", "tok", "CallsCall", "{}", "BAD_USER_INPUT",
       "CallsCall: missing field `id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(c.token);
    auto answer = request(c.op, c.variables);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), (ChatError{c.code, std::nullopt, c.message}));
  }
  // Checked once after the loop, so it covers every row.
  EXPECT_TRUE(pellix.requests().empty());
}

TEST_F(ChatRequest, UnreachableOrUnknownEndpointsAreUnavailable) {
  testing::LogCapture logs;
  {
    // Overrides the fixture's address until the end of this block.
    testing::ScopedEnv closed("PELLIX__CHAT__API_URL", "http://127.0.0.1:1");
    auto answer = request("ChatViewer");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), (ChatError{"UNAVAILABLE", std::nullopt, "could not reach Pellix"}));
    // An assert, because the next line indexes the first entry.
    ASSERT_EQ(logs.find("chat request did not reach pellix-api").size(), 1u);
    EXPECT_EQ(logs.find("chat request did not reach pellix-api")[0].level,
              platform::log::Level::info);
  }
  {
    // Null removes the variable, leaving the endpoint set in state to decide whether chat is
    // available.
    testing::ScopedEnv unset("PELLIX__CHAT__API_URL", nullptr);
    state->api_endpoint.replace({"https://store.example.test", "https://store.example.test/login"});
    auto answer = request("ChatViewer");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              (ChatError{"UNAVAILABLE", std::nullopt, "chat is not available on this endpoint"}));
  }
}

TEST_F(ChatRequest, TheCommandAnswersAndNoChatTextReachesTheLog) {
  // The server's error repeats the user's text, so a leak could come from the reply as well as
  // from the request.
  pellix.reply("ChatSendMessage", FakeReply::graphql_error("message text: a very private note",
                                                           "FORBIDDEN", "blocked"));
  testing::LogCapture logs;
  // Turns the command's callback into a future; the bool tells resolve from reject. A promise can
  // be set only once, so a second answer would throw.
  struct Out final : commands::Reply {
    std::promise<std::pair<bool, std::string>> done;
    void resolve(json::Value v) override { done.set_value({true, json::to_compact(v)}); }
    void reject(json::Value v) override { done.set_value({false, json::to_compact(v)}); }
  };
  auto reply = std::make_unique<Out>();
  // Taken before reply is moved into the invocation.
  auto answered = reply->done.get_future();
  commands::Invocation inv{
      "chat_request",
      *json::parse(
          R"({"op":"ChatSendMessage","variables":{"conversation_id":"c1","body":"a very private note",)"
          R"("idempotency_key":"k1"}})"),
      std::move(reply)};
  ASSERT_TRUE(commands::dispatch_command(inv, app));
  // The bounded wait makes a lost answer fail the test, where get() alone would block.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(
      answered.get(),
      std::make_pair(false, std::string(R"({"code":"FORBIDDEN","reason":"blocked",)"
                                        R"("message":"message text: a very private note"})")));
  // Proves the refusal was logged, so the search for the private text below does not pass merely
  // because the log is empty.
  ASSERT_EQ(logs.find("chat request refused").size(), 1u);
  EXPECT_EQ(logs.dump().find("private note"), std::string::npos) << logs.dump();
}

}  // namespace
}  // namespace orvane::chat
