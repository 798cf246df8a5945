// The chat hub, its small commands, the operation catalogue and the realtime stream's pure parts.
#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.hpp"
#include "chat/chat_endpoint.hpp"
#include "chat/chat_error.hpp"
#include "chat/chat_hub.hpp"
#include "chat/message_meter.hpp"
#include "chat/operations.hpp"
#include "chat/realtime.hpp"
#include "chat/unread_indicator.hpp"
#include "commands/command_table.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "tests/fake_app.hpp"

namespace orvane::chat {
namespace {

namespace json = platform::json;
using testing::FakeApp;

// The result is dereferenced without a check, so the text must be valid JSON. An absent value
// therefore cannot be passed as an empty string; the variables test builds a JSON null for it
// instead.
json::Value parse(std::string_view text) {
  return *json::parse(text);
}

// Runs a command as the interface would and gives {ok, answer as compact JSON}.
struct Answer {
  bool ok = false;
  std::string json;
};

// Writes the outcome into an Answer that the caller owns, so that Answer has to outlive the
// command. A rejection is stored as compact JSON too, which is why expected error texts in the
// tests carry their own quotes.
class Capture final : public commands::Reply {
 public:
  explicit Capture(Answer& out) : out_(out) {}
  void resolve(json::Value v) override { out_ = {true, json::to_compact(v)}; }
  void reject(json::Value v) override { out_ = {false, json::to_compact(v)}; }

 private:
  Answer& out_;
};

// The EXPECT is on what the dispatcher returns, not on the command's outcome: a command that
// rejects its arguments still has to be dispatched with true, and its refusal shows as ok ==
// false. If no reply came, the Answer keeps its defaults, false and an empty string.
Answer invoke(FakeApp& app, std::string_view name, std::string_view args) {
  Answer out;
  commands::Invocation inv{std::string(name), parse(args), std::make_unique<Capture>(out)};
  // The reply object holds a reference to the local `out`, which is read as soon as this returns,
  // so the helper suits commands that answer before dispatch ends.
  EXPECT_TRUE(commands::dispatch_command(inv, app));
  return out;
}

// Entries are compared by index, so the order of the catalogue is fixed here along with its
// contents. Lengths are in bytes and include the final newline: the ChatViewer text spelled out at
// the end of the test adds up to 119 that way. Editing a document, even its indentation, means
// updating its number.
TEST(ChatCatalogue, EveryDocumentHasItsLengthAndItsName) {
  const std::pair<std::string_view, std::size_t> expected[] = {
      {"ChatViewer", 119},
      {"ChatUnreadTotal", 55},
      {"ChatConversations", 761},
      {"ChatConversation", 617},
      {"ChatMessages", 754},
      {"ChatSendMessage", 598},
      {"ChatMarkRead", 192},
      {"ChatDeleteMessage", 139},
      {"ChatSetPrefs", 268},
      {"ChatSetTyping", 148},
      {"ChatStartDirect", 109},
      {"ChatEmotes", 652},
      {"ChatNotification", 178},
      {"SocialFriendsPresence", 328},
      {"SocialFriendPresence", 196},
      {"SocialFriendRequests", 527},
      {"SocialSendFriendRequest", 169},
      {"SocialAcceptFriendRequest", 141},
      {"SocialDeclineFriendRequest", 123},
      {"SocialCancelFriendRequest", 121},
      {"SocialRemoveFriend", 98},
      {"CallsCall", 188},
      {"CallsRinging", 189},
      {"CallsDecline", 116},
  };
  // Has to stop the test on a mismatch, because the loop indexes the catalogue by the positions of
  // the expected table.
  ASSERT_EQ(chat_operations().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const ChatOperation& op = chat_operations()[i];
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.name, expected[i].first);
    EXPECT_EQ(op.document.size(), expected[i].second) << op.document;
    // The header names the entry: "query Name(" or "mutation Name {".
    const std::string kind = op.kind == ChatOperation::Kind::query ? "query " : "mutation ";
    // The header is the text before the first newline. An operation with variables goes on with a
    // parameter list of its own, so a prefix is compared; one without variables has to match to
    // the end of the line.
    const std::string header = op.document.substr(0, op.document.find('\n'));
    EXPECT_TRUE(header.starts_with(kind + std::string(op.name) + "(") ||
                header == kind + std::string(op.name) + " {")
        << header;
    // The length check cannot see a tab that took the place of one space, so tabs and carriage
    // returns are looked for separately.
    EXPECT_EQ(op.document.find('\t'), std::string::npos);
    EXPECT_EQ(op.document.find('\r'), std::string::npos);
    EXPECT_TRUE(op.document.ends_with("}\n"));
  }
  // The lookup is case-sensitive and gives null for a miss.
  EXPECT_EQ(find_chat_operation("chatviewer"), nullptr);
  EXPECT_EQ(find_chat_operation("ChatViewer")->document,
            "query ChatViewer {\n  identity {\n    account {\n      id\n      username\n      "
            "display_name\n"
            "      picture_url\n    }\n  }\n}\n");
}

// Takes each row through both halves: decoding the interface's JSON into the operation's
// variables, then writing those back out for the API. What is sent may differ from what was given,
// since absent optional members are filled in and unknown ones are dropped.
TEST(ChatCatalogue, VariablesDecodeAndWriteAsTheApiExpects) {
  struct Case {
    std::string_view op;
    std::string_view given;  // "" for an absent value
    std::string_view sent;   // the written variables, or the start of the failure reason
    bool ok;
  };
  // Variables come as an object or as an array in declared order: ["c1",null,null,20] sets
  // conversation_id and first. An array has to have the exact length. Absent optional members are
  // sent as explicit nulls, also inside a nested input. An unknown member is ignored, so the
  // misspelt conversationId is reported as a missing conversation_id. Integers end at 2^63 - 1:
  // 9223372036854775807 passes and the next one fails, and 2.0 is refused although it is whole.
  const Case cases[] = {
      {"ChatViewer", "", "null", true},
      {"ChatViewer", "{}", "null", true},
      {"ChatViewer", R"({"x":1})", "invalid type: map, expected unit struct Variables", false},
      {"ChatViewer", "[]", "invalid type: sequence, expected unit struct Variables", false},
      {"CallsCall", "null", "missing field `id`", false},
      {"CallsCall", "{}", "missing field `id`", false},
      {"CallsCall", R"({"id":"a","extra":1})", R"({"id":"a"})", true},
      {"CallsCall", R"({"id":5})", "invalid type: integer `5`, expected a string", false},
      {"CallsCall", R"("a")", "invalid type: string \"a\", expected struct Variables", false},
      {"ChatConversations", "null", R"({"filter":null,"first":null,"after":null})", true},
      {"ChatConversations", R"({"filter":"ALL","first":30})",
       R"({"filter":"ALL","first":30,"after":null})", true},
      {"ChatConversations", R"({"filter":"all"})", R"({"filter":"all","first":null,"after":null})",
       true},
      {"ChatConversations", R"({"filter":1})", "invalid type: integer `1`, expected a string",
       false},
      {"ChatMessages", R"({"conversationId":"c1"})", "missing field `conversation_id`", false},
      {"ChatMessages", R"({"conversation_id":"c1","before_seq":null})",
       R"({"conversation_id":"c1","before_seq":null,"after_seq":null,"first":null})", true},
      {"ChatMessages", R"(["c1",null,null,20])",
       R"({"conversation_id":"c1","before_seq":null,"after_seq":null,"first":20})", true},
      {"ChatMessages", R"(["c1"])", "invalid length 1, expected struct Variables with 4 elements",
       false},
      {"ChatMessages", R"({"conversation_id":"c","first":2.0})", "invalid type: floating point",
       false},
      {"ChatMessages", R"({"conversation_id":"c","first":1.5})", "invalid type: floating point",
       false},
      {"ChatMessages", R"({"conversation_id":"c","first":9223372036854775807})",
       R"({"conversation_id":"c","before_seq":null,"after_seq":null,"first":9223372036854775807})",
       true},
      {"ChatMessages", R"({"conversation_id":"c","first":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64", false},
      {"ChatMessages", R"({"conversation_id":"c","first":-1})",
       R"({"conversation_id":"c","before_seq":null,"after_seq":null,"first":-1})", true},
      {"SocialFriendRequests", R"({"first":1,"after":"x"})", "missing field `direction`", false},
      {"ChatSetTyping", R"({"conversation_id":"c","typing":"true"})",
       "invalid type: string \"true\", expected a boolean", false},
      {"ChatSetTyping", R"({"conversation_id":"c"})", "missing field `typing`", false},
      {"ChatSetPrefs", R"({"conversation_id":"c1","input":null})",
       "invalid type: null, expected struct ConversationPrefsInput", false},
      {"ChatSetPrefs", R"({"conversation_id":"c1","input":{}})",
       R"({"conversation_id":"c1","input":{"notify":null,"muted":null,"pinned":null,"hidden":null}})",
       true},
      {"ChatSetPrefs", R"({"conversation_id":"c1","input":{"muted":true}})",
       R"({"conversation_id":"c1","input":{"notify":null,"muted":true,"pinned":null,"hidden":null}})",
       true},
      {"ChatSetPrefs", R"(["c1",["MENTIONS",false]])",
       "invalid length 2, expected struct ConversationPrefsInput with 4 elements", false},
      // Members are visited in key order: conversation_id comes before seq.
      {"ChatMarkRead", R"({"seq":12,"conversation_id":7})", "invalid type: integer `7`", false},
      {"CallsDecline", R"(["c1"])", R"({"call_id":"c1"})", true},
      {"CallsDecline", "[]", "invalid length 0, expected struct Variables with 1 element", false},
      {"CallsDecline", R"(["a","b"])", "invalid length 2, expected fewer elements in array", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::string(c.given));
    const ChatOperation* op = find_chat_operation(c.op);
    ASSERT_NE(op, nullptr);
    // The empty string marks an absent value and becomes a JSON null here, because parse() needs
    // real JSON.
    auto decoded =
        decode_chat_variables(*op, c.given.empty() ? json::Value(nullptr) : parse(c.given));
    // An ASSERT, since the lines below read either the value or the error, and reading the wrong
    // one would be invalid.
    ASSERT_EQ(decoded.has_value(), c.ok) << (decoded ? "" : decoded.error());
    if (c.ok) {
      // Successes are compared as text, so the order of the written members counts as well.
      EXPECT_EQ(json::to_compact(write_chat_variables(*op, *decoded)), c.sent);
    } else {
      // Failures are compared by their start, which lets a row leave out the tail of the reason,
      // as the two floating point rows do.
      EXPECT_TRUE(decoded.error().starts_with(c.sent)) << decoded.error();
    }
  }
}

// The input is one error object, not the whole response. The three parts fall back separately: no
// code gives OTHER, no reason stays empty, no message gives the stock sentence. A value that is
// not an object, such as a bare string, is handled like {} and its text is not used as the
// message.
TEST(ChatErrors, TheFirstGraphqlErrorGivesCodeReasonAndMessage) {
  EXPECT_EQ(build_chat_error(parse(R"({"message":"m","extensions":{"code":"RATE_LIMITED"}})")),
            (ChatError{"RATE_LIMITED", std::nullopt, "m"}));
  EXPECT_EQ(build_chat_error(
                parse(R"({"message":"m","extensions":{"code":"FORBIDDEN","reason":"blocked"}})")),
            (ChatError{"FORBIDDEN", "blocked", "m"}));
  EXPECT_EQ(build_chat_error(parse("{}")),
            (ChatError{"OTHER", std::nullopt, "the request was refused"}));
  EXPECT_EQ(build_chat_error(parse(R"("boom")")),
            (ChatError{"OTHER", std::nullopt, "the request was refused"}));
  // A missing reason is written as null, not left out, so the interface finds the same three
  // members either way.
  EXPECT_EQ(json::to_compact(ChatError{"OTHER", std::nullopt, "x"}.to_json()),
            R"({"code":"OTHER","reason":null,"message":"x"})");
}

TEST(ChatEndpoint, OverrideIsTrimmedAndStoreHostsMap) {
  struct Case {
    const char* env;
    std::string_view store;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"https://chat.test/ ", "https://elsewhere.test", "https://chat.test"},
      {" / // ", "https://api.orvane.com", std::string(kPellixProductionUrl)},
      {nullptr, "https://api.orvane.com:8443/v2", std::string(kPellixProductionUrl)},
      {nullptr, "http://api.orvane.localhost", std::string(kPellixLocalDevUrl)},
      {nullptr, "https://api.orvane.com.evil.test", std::nullopt},
      {nullptr, "not a url", std::nullopt},
      {"ftp://chat.test", "https://api.orvane.com", "ftp://chat.test"},
      // The bearer never goes in the clear to another machine.
      {"http://chat.test", "https://api.orvane.com", std::nullopt},
      {"http://127.0.0.1:9/", "https://api.orvane.com", "http://127.0.0.1:9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env != nullptr ? c.env : "unset");
    // Made inside the loop so that a row has its own setting; a null value stands for an unset
    // variable.
    testing::ScopedEnv env("PELLIX__CHAT__API_URL", c.env);
    EXPECT_EQ(chat_api_base_url(c.store), c.expected);
  }
}

// An id is stored as given, with its spaces (" c1 " stays " c1 "), while one that is nothing but
// spaces clears the watch. A missing conversationId works like null.
TEST(ChatHubState, WatchChangesOnlyOnRealChangesAndBlankClears) {
  FakeApp app;
  auto hub = std::make_shared<ChatHub>();
  // The app and the test share one hub: commands reach it through the managed state, and the test
  // looks at the same object through its own pointer.
  app.managed().manage(hub);
  auto reader = hub->watched.reader();
  // Marks the starting value as seen, so that a later changed() speaks of the commands and not of
  // the initial state.
  reader.read_seen();
  EXPECT_TRUE(invoke(app, "chat_watch", R"({"conversationId":null})").ok);
  EXPECT_FALSE(reader.changed()) << "null while nothing is watched wakes nobody";
  invoke(app, "chat_watch", R"({"conversationId":" c1 "})");
  EXPECT_TRUE(reader.changed());
  EXPECT_EQ(reader.read_seen(), " c1 ");
  invoke(app, "chat_watch", R"({"conversationId":" c1 "})");
  EXPECT_FALSE(reader.changed()) << "the same id twice is one change";
  invoke(app, "chat_watch", R"({"conversationId":"   "})");
  // Reading here also marks the cleared value as seen; without that the check after the next
  // command would still report this change.
  EXPECT_EQ(reader.read_seen(), std::nullopt);
  invoke(app, "chat_watch", "{}");
  EXPECT_FALSE(reader.changed());
}

// A wake-up sent while nobody waits is stored, but the store holds one. Both commands run before
// the first wait, so that wait returns at once even with a zero timeout, and it uses up the
// permit, leaving nothing for the next.
TEST(ChatHubState, ReconnectKeepsOnePermit) {
  FakeApp app;
  auto hub = std::make_shared<ChatHub>();
  app.managed().manage(hub);
  EXPECT_FALSE(hub->reconnect.wait_for(std::chrono::milliseconds(1)));
  invoke(app, "chat_reconnect", "{}");
  invoke(app, "chat_reconnect", "{}");
  EXPECT_TRUE(hub->reconnect.wait_for(std::chrono::seconds(0)));
  EXPECT_FALSE(hub->reconnect.wait_for(std::chrono::milliseconds(1)))
      << "two wake-ups count as one";
  // The other order: the wait has normally begun when the notify arrives. The ten seconds are just
  // an upper bound that is reached if the wake-up gets lost. The thread uses `hub` by reference
  // and is joined before the hub goes away.
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hub->reconnect.notify();
  });
  EXPECT_TRUE(hub->reconnect.wait_for(std::chrono::seconds(10)));
  waker.join();
}

// The setter returns whether the status changed, and an event goes out in step with that. A new
// hub is already disabled, so setting disabled is no change. The detail is part of the comparison:
// disconnected "a" twice is one event, and going on to "b" is another.
TEST(ChatHubState, StatusIsAnnouncedOnlyWhenItChanges) {
  FakeApp app;
  auto hub = std::make_shared<ChatHub>();
  app.managed().manage(hub);
  testing::LogCapture logs;
  EXPECT_EQ(invoke(app, "chat_connection_status", "{}").json, R"({"status":"disabled"})");
  EXPECT_FALSE(set_chat_connection_status(app, *hub, ChatConnectionStatus::disabled()));
  EXPECT_TRUE(set_chat_connection_status(app, *hub, ChatConnectionStatus::disconnected("a")));
  EXPECT_FALSE(set_chat_connection_status(app, *hub, ChatConnectionStatus::disconnected("a")));
  EXPECT_TRUE(set_chat_connection_status(app, *hub, ChatConnectionStatus::disconnected("b")));
  EXPECT_TRUE(set_chat_connection_status(app, *hub, ChatConnectionStatus::connected()));
  EXPECT_EQ(app.payloads("chat-connection"),
            (std::vector<std::string>{R"({"status":"disconnected","detail":"a"})",
                                      R"({"status":"disconnected","detail":"b"})",
                                      R"({"status":"connected"})"}));
  // Two losses and one connection were logged. The search for "chat socket" finds one line, not
  // three, so find() matches the whole message and not its beginning.
  EXPECT_EQ(logs.find("chat socket lost").size(), 2u);
  ASSERT_EQ(logs.find("chat socket").size(), 1u);
  EXPECT_EQ(logs.find("chat socket")[0].field("status"), "connected");
  EXPECT_EQ(invoke(app, "chat_connection_status", "{}").json, R"({"status":"connected"})");
}

// A count of zero clears the badge instead of showing 0 and leaves the bare title; one takes the
// singular. The count has to fit 32 unsigned bits: 4294967295 is accepted, while 4294967296 and -1
// are rejected.
TEST(ChatUnread, TitleAndBadgeFollowTheCount) {
  FakeApp app;
  app.managed().manage(std::make_shared<ChatHub>());
  for (const char* count : {"0", "1", "2"})
    invoke(app, "chat_set_unread", std::string(R"({"count":)") + count + "}");
  EXPECT_EQ(app.titles(),
            (std::vector<std::string>{"Orvane Launcher", "Orvane Launcher - 1 unread message",
                                      "Orvane Launcher - 2 unread messages"}));
  EXPECT_EQ(app.badges(), (std::vector<std::optional<std::uint64_t>>{std::nullopt, 1, 2}));
  EXPECT_FALSE(invoke(app, "chat_set_unread", R"({"count":-1})").ok);
  EXPECT_TRUE(invoke(app, "chat_set_unread", R"({"count":4294967295})").ok);
  EXPECT_FALSE(invoke(app, "chat_set_unread", R"({"count":4294967296})").ok);

  testing::LogCapture logs;
  // A badge that cannot be set is logged, and the command still succeeds.
  app.badge_failure = "no dock";
  EXPECT_TRUE(invoke(app, "chat_set_unread", R"({"count":3})").ok);
  ASSERT_EQ(logs.find("could not set the dock badge").size(), 1u);
  app.main_window = false;
  // Taken after the window is gone, so that a title set by the next command would show as growth.
  const auto before = app.titles().size();
  EXPECT_TRUE(invoke(app, "chat_set_unread", R"({"count":4})").ok);
  EXPECT_EQ(app.titles().size(), before) << "no window, nothing set";
}

// Exactly one target has to be named, and a blank id counts as not given. So " " with null is
// refused as no target, while "c" with "  " is accepted as a conversation.
TEST(ChatShowInGame, TheTargetIsChecked) {
  FakeApp app;
  app.managed().manage(std::make_shared<ChatHub>());
  EXPECT_EQ(invoke(app, "chat_show_in_game", R"({"conversationId":"c","userId":"u"})").json,
            R"("set conversationId or userId, not both")");
  EXPECT_EQ(invoke(app, "chat_show_in_game", R"({"conversationId":" ","userId":null})").json,
            R"("set conversationId or userId")");
  const Answer one = invoke(app, "chat_show_in_game", R"({"conversationId":"c","userId":"  "})");
  EXPECT_TRUE(one.ok);
  // Having no client to show the chat in is an answer, not an error: the command resolves with
  // false.
  EXPECT_EQ(one.json, "false") << "no Pellix client is attached";
}

// The call takes the attempt counter by reference and advances it, so nine calls leave it at 9.
// The base is 2^attempt seconds, held at 60: attempt 5 gives 32, and attempt 6 would give 64 and
// becomes 60. The jitter lies around the held value, so a delay of just under 72 seconds is still
// within the bounds.
TEST(ChatRealtime, BackoffDoublesToAMinuteWithJitter) {
  std::uint32_t attempt = 0;
  for (const int base : {1, 2, 4, 8, 16, 32, 60, 60, 60}) {
    const auto delay = std::chrono::duration<double>(realtime_backoff(attempt)).count();
    EXPECT_GE(delay, 0.8 * base);
    EXPECT_LT(delay, 1.2 * base);
  }
  EXPECT_EQ(attempt, 9u);
  // At the top of its range the counter must not wrap to 0, which would start the delays again at
  // one second, and the base must stay at a minute although 2^attempt is far beyond any integer
  // type.
  attempt = UINT32_MAX;
  EXPECT_EQ(realtime_backoff_base(attempt), std::chrono::seconds(60));
  realtime_backoff(attempt);
  EXPECT_EQ(attempt, UINT32_MAX) << "saturates";
}

// https becomes wss and http becomes ws, trailing slashes are cut however many there are, and
// /graphql is added after the path that is left. Another scheme or text that is no URL gives
// nothing.
TEST(ChatRealtime, SocketUrlAndSubscribeMessage) {
  const std::pair<std::string_view, std::optional<std::string>> urls[] = {
      {"https://pellix.test", "wss://pellix.test/graphql"},
      {"https://pellix.test/", "wss://pellix.test/graphql"},
      {"http://127.0.0.1:8080/x", "ws://127.0.0.1:8080/x/graphql"},
      {"https://pellix.test/api/chat//", "wss://pellix.test/api/chat/graphql"},
      {"ftp://pellix.test", std::nullopt},
      {"nonsense", std::nullopt},
  };
  for (const auto& [base, ws] : urls) EXPECT_EQ(realtime_ws_url(base), ws) << base;

  const json::Value own = parse(build_realtime_subscribe("own", std::nullopt));
  // With no conversation the whole watch is null, not an object full of nulls. With one, the
  // object is written with its other members as explicit nulls.
  EXPECT_EQ(json::to_compact(*own.find("payload")->find("variables")), R"({"watch":null})");
  EXPECT_EQ(own.key(0), "id");
  EXPECT_EQ(json::to_compact(*own.find("type")), R"("subscribe")");
  const json::Value thread = parse(build_realtime_subscribe("thread-1", "c1"));
  EXPECT_EQ(
      json::to_compact(*thread.find("payload")->find("variables")),
      R"({"watch":{"instance_ids":null,"place_ids":null,"directory":null,"conversation_id":"c1","event_id":null}})");
  EXPECT_EQ(thread.find("payload")->find("operationName")->as_string(), "RealtimeEvents");
  const std::string& doc = realtime_events_document();
  EXPECT_TRUE(doc.starts_with(
      "subscription RealtimeEvents($watch: RealtimeWatchInput) {\n  events(watch: $watch) {\n"));
  // The alias matters to whoever reads the events: GraphQL returns an aliased field under its
  // alias, so the value arrives as call_status and not as status.
  EXPECT_NE(
      doc.find("    ... on CallUpdatedEvent {\n      call_id\n      call_status: status\n    }\n"),
      std::string::npos);
}

// A websocket frame as a server sends it: its header for `length` payload bytes, and, when
// `payload` is set, the payload (`length` bytes of one letter).
struct Frame {
  bool fin;
  unsigned opcode;
  std::uint64_t length;
  // Sets the mask bit and adds a four-byte key, which makes the header longer. The payload letters
  // are not actually masked.
  bool masked = false;
  // Switched off for a frame that announces a length no test could allocate.
  bool payload = true;

  std::string bytes() const {
    // The final-fragment flag is the top bit and the opcode sits in the low bits, so a final text
    // frame starts with 0x81.
    std::string out(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
    const char mask = masked ? '\x80' : '\0';
    // A length below 126 fits the second byte. Up to 65535 that byte is 126 and two length bytes
    // follow; beyond that it is 127 and eight follow, high byte first. A length of 300 is written
    // as 126, 0x01, 0x2c.
    if (length < 126) {
      out += static_cast<char>(mask | static_cast<char>(length));
    } else {
      const int size = length <= 0xffff ? 2 : 8;
      out += static_cast<char>(mask | (size == 2 ? 126 : 127));
      for (int i = size - 1; i >= 0; --i) out += static_cast<char>((length >> (8 * i)) & 0xff);
    }
    if (masked) out += "MASK";
    // The letter depends on the opcode ('b' for text, 'j' for ping), so frames of equal length but
    // different kind can be told apart in the output.
    if (payload) out += std::string(length, static_cast<char>('a' + opcode));
    return out;
  }
};

// The cap applies to the sum of a message's fragments. With a cap of 10, fragments of 6 and 6 make
// 12: the first has already gone on, the second is dropped, and so are the data frames after it,
// even a new message of 3 that would fit. Control frames still go on, and passed_cap() stays true.
TEST(ChatMessageMeter, FramesPastTheCapAreDroppedAndTheRestGoesOn) {
  constexpr unsigned text = 1, binary = 2, cont = 0, close = 8, ping = 9;
  // Chosen so that a plain 64-bit sum would wrap: 5 + (2^64 - 3) comes out as 2, which looks well
  // within a cap of 10.
  constexpr std::uint64_t kHuge = UINT64_MAX - 2;
  struct Case {
    const char* name;
    std::uint64_t cap;
    std::vector<Frame> frames;
    std::vector<std::size_t> passed;  // which frames go on
    bool past_cap;
  };
  // In the row on long lengths, 200 and 4'000 use the two-byte form, 66'000 and 70'001 the
  // eight-byte one. 66'000 + 4'000 meets the cap exactly and passes; 70'001 is one too many.
  const Case cases[] = {
      {"one frame within the cap", 10, {{true, text, 10}}, {0}, false},
      {"fragments that add up to the cap",
       10,
       {{false, text, 4}, {false, cont, 3}, {true, cont, 3}},
       {0, 1, 2},
       false},
      {"fragments past the cap, then no message any more",
       10,
       {{false, text, 6}, {false, cont, 6}, {true, cont, 2}, {true, text, 3}, {true, ping, 1}},
       {0, 4},
       true},
      {"continuations after the dropped last frame stay dropped",
       10,
       {{false, text, 6}, {false, cont, 6}, {true, cont, 2}, {false, cont, 4}, {true, cont, 4}},
       {0},
       true},
      {"control frames amid the dropped ones go on",
       10,
       {{false, text, 6}, {false, cont, 6}, {true, ping, 2}, {false, cont, 1}, {true, close, 2}},
       {0, 2, 4},
       true},
      {"one frame past the cap", 10, {{true, text, 11}, {true, close, 2}}, {1}, true},
      {"each message counts afresh",
       10,
       {{true, text, 8}, {false, binary, 2}, {true, cont, 8}, {true, text, 10}},
       {0, 1, 2, 3},
       false},
      {"binary messages count too", 10, {{false, binary, 6}, {true, cont, 6}}, {0}, true},
      {"16-bit and 64-bit lengths",
       70'000,
       {{true, text, 200}, {false, text, 66'000}, {true, cont, 4'000}, {true, text, 70'001}},
       {0, 1, 2},
       true},
      {"masked headers are read whole",
       10,
       {{true, text, 5, true}, {true, text, 11, true}, {true, ping, 0, true}},
       {0, 2},
       true},
      {"a length near 2^64 does not wrap the sum",
       10,
       {{false, text, 5}, {false, cont, kHuge, false, false}},
       {0},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream;
    std::string expected;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const std::string bytes = c.frames[i].bytes();
      stream += bytes;
      // The expected stream is built from the same bytes as the input, so a frame that goes on has
      // to come out unaltered, header included.
      if (std::find(c.passed.begin(), c.passed.end(), i) != c.passed.end()) expected += bytes;
    }
    // However the reads cut the stream, the same frames go on.
    for (const std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(piece);
      // A new meter for each way of cutting, because going past the cap is remembered.
      MessageMeter meter(c.cap);
      std::string out;
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        meter.take(std::string_view(stream).substr(at, piece), out);
      }
      EXPECT_EQ(out.size(), expected.size());
      // Compared inside EXPECT_TRUE so that a failure does not print a stream of many thousand
      // bytes.
      EXPECT_TRUE(out == expected);
      EXPECT_EQ(meter.passed_cap(), c.past_cap);
    }
  }
}

// The header for 300 bytes is four bytes long, so the first three end in the middle of the length.
// They must not be passed on early: once the fourth arrives the frame turns out to exceed the cap
// of 100, and the held bytes have to disappear along with the rest.
TEST(ChatMessageMeter, AHeaderInPiecesIsHeldBackUntilItIsWhole) {
  MessageMeter meter(100);
  const std::string frame = Frame{true, 1, 300}.bytes();
  std::string out;
  meter.take(std::string_view(frame).substr(0, 3), out);
  EXPECT_TRUE(out.empty()) << "the length is not known yet";
  meter.take(std::string_view(frame).substr(3), out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(meter.passed_cap());
}

}  // namespace
}  // namespace orvane::chat
