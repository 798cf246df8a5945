// The channel's frame rules, messages, hello and checks, compared byte for byte.
#include <gtest/gtest.h>

#include <variant>

#include "orvane-ipc/channel/frame.hpp"
#include "orvane-ipc/channel/hello.hpp"
#include "orvane-ipc/channel/http_lines.hpp"
#include "orvane-ipc/channel/params.hpp"
#include "orvane-ipc/channel/rpc_message.hpp"
#include "orvane-ipc/channel/validate.hpp"
#include "orvane-ipc/session/session_mint_error.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/log_capture.hpp"

namespace {

namespace ipc = orvane::ipc;
namespace json = orvane::platform::json;

// What a frame becomes, written as text: "ignore", the reply, or "request <method> <id> <params>".
std::string outcome_text(const ipc::FrameOutcome& outcome) {
  // The variant is tested one alternative at a time, and the last read uses std::get, which throws
  // std::bad_variant_access on any alternative not handled above it, so a newly added outcome
  // fails loudly instead of printing as a request.
  if (std::holds_alternative<ipc::FrameIgnore>(outcome)) return "ignore";
  if (const auto* r = std::get_if<ipc::FrameReply>(&outcome)) return r->text;
  const auto& q = std::get<ipc::FrameRequest>(outcome);
  // The id is printed as compact JSON, so the string id "" shows as two quotes and cannot be
  // mistaken for a number or a missing id. Absent params print as "-", which keeps them apart from
  // an empty array "[]" and an empty object "{}".
  return "request " + q.method + " " + json::to_compact(q.id) + " " +
         (q.params ? json::to_compact(*q.params) : "-");
}

// The table pairs HTTP lines with near misses that lack one part each: "GET /" has no version,
// "GET / FTP/1.0" names another protocol, "GET  HTTP/1.1" has nothing between its two spaces, and
// " Host: x" starts with a space. Several true lines end in "\r", which is what remains of a CRLF
// line split at "\n", so the match must tolerate it.
TEST(HttpLines, RequestLinesAndHeadersButNeverAFrame) {
  struct Case {
    const char* line;
    // The expected verdict. A true for a JSON frame would be the costly mistake, so the false rows
    // include JSON text that contains a whole request line or header inside quotes.
    bool http;
  } const cases[] = {
      {"GET / HTTP/1.1\r", true},
      {"POST /session?x=1 HTTP/1.0", true},
      {"OPTIONS * HTTP/1.1\r", true},
      {"PRI * HTTP/2.0\r", true},
      {"Host: 127.0.0.1:23100\r", true},
      {"Upgrade: websocket\r", true},
      {"sec-websocket-key:dGhlIHNhbXBsZSBub25jZQ==", true},
      {"X-Requested-With: fetch", true},
      // Anything a peer sends as JSON, and lines that only look alike.
      {R"({"jsonrpc":"2.0","id":1,"method":"session/hello"})", false},
      {R"(  {"Host": "127.0.0.1:23100"})", false},
      {R"(["GET / HTTP/1.1"])", false},
      {R"("Host: x")", false},
      {"12", false},
      {"-1", false},
      {"null", false},
      {"true", false},
      {"", false},
      {"\r", false},
      {"GET /", false},
      {"GET / FTP/1.0", false},
      {"GET  HTTP/1.1", false},
      {" Host: x", false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the line itself is
  // printed because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(ipc::looks_like_http_line(c.line), c.http) << c.line;
}

struct FrameCase {
  const char* frame;
  // In the form outcome_text gives: "ignore", the exact reply bytes, or the "request ..." summary.
  // A changed key order or message wording in a reply therefore fails the row.
  const char* expected;
  const char* log;  // the debug record the rule writes, or ""
};

// The numbered groups give precedence as well as coverage: a frame that breaks several rules gets
// the answer of the first. For example {"jsonrpc":"2.0","params":3} has bad params and no method,
// yet is ignored under rule 5 because it has no id, while a numeric method without an id would
// already be answered under rule 4.
TEST(ParseFrame, EveryRuleInOrder) {
  // Rule 4 replies carry a position counted from 1 that points at the offending value. In
  // {"jsonrpc":"2.0","id":7,"method":5} the 5 is character 34, and in the frame with "method":[]
  // the bracket is character 27. The id 18446744073709551615 is 2^64 - 1, which a double would
  // round, so it shows that integer ids are kept exactly.
  const FrameCase cases[] = {
      // 1: not JSON
      {R"({"jsonrpc":"2.0",)",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: invalid json"}})",
       "ipc frame was not json"},
      {R"({"jsonrpc":"2.0","id":1,"method":"m"} x)",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: invalid json"}})",
       "ipc frame was not json"},
      // 2: not an object
      {"[]",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: batches are not supported"}})",
       "ipc frame was not a request object"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"session/hello"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: batches are not supported"}})",
       "ipc frame was not a request object"},
      {"5",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: frame is not a JSON object"}})",
       "ipc frame was not a request object"},
      {R"("hello")",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: frame is not a JSON object"}})",
       "ipc frame was not a request object"},
      // 3: not JSON-RPC 2.0 (checked before the id is looked at)
      {R"({"id":1,"method":"session/hello"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be the string \"2.0\""}})",
       "ipc frame is not JSON-RPC 2.0"},
      {R"({"jsonrpc":2.0,"id":1,"method":"session/hello"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be the string \"2.0\""}})",
       "ipc frame is not JSON-RPC 2.0"},
      {R"({"jsonrpc":"2.0 ","id":1,"method":"m"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be the string \"2.0\""}})",
       "ipc frame is not JSON-RPC 2.0"},
      // 4: method of another kind than text (even without an id)
      {R"({"jsonrpc":"2.0","id":7,"method":5})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: invalid type: integer `5`, expected a string at line 1 column 34"}})",
       "ipc frame was not a readable message"},
      {R"({"jsonrpc":"2.0","method":[]})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: invalid type: sequence, expected a string at line 1 column 27"}})",
       "ipc frame was not a readable message"},
      // 5: no id, or id null: never answered, whatever else is wrong
      {R"({"jsonrpc":"2.0","method":"session/hello"})", "ignore",
       "ipc notification from client, ignored"},
      {R"({"jsonrpc":"2.0","id":null,"method":"session/hello"})", "ignore",
       "ipc notification from client, ignored"},
      {R"({"jsonrpc":"2.0","params":3})", "ignore", "ipc notification from client, ignored"},
      // 6: id of a kind that cannot be echoed
      {R"({"jsonrpc":"2.0","id":true,"method":"m"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string, a number, or null"}})",
       "ipc request id was not a string, number, or null"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"m"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string, a number, or null"}})",
       "ipc request id was not a string, number, or null"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"m"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string, a number, or null"}})",
       "ipc request id was not a string, number, or null"},
      // 7: no method: the id is echoed
      {R"({"jsonrpc":"2.0","id":7})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid Request: missing method"}})",
       ""},
      {R"({"jsonrpc":"2.0","id":"a b","method":null})",
       R"({"jsonrpc":"2.0","id":"a b","error":{"code":-32600,"message":"Invalid Request: missing method"}})",
       ""},
      // 8: params neither array nor object
      {R"({"jsonrpc":"2.0","id":"x-1","method":"m","params":3})",
       R"({"jsonrpc":"2.0","id":"x-1","error":{"code":-32602,"message":"Invalid params: params must be an array or an object"}})",
       "ipc request params were not structured"},
      {R"({"jsonrpc":"2.0","id":2,"method":"m","params":"p"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Invalid params: params must be an array or an object"}})",
       "ipc request params were not structured"},
      // 9: requests; the method name is not looked at, ids keep their form, params null is absent
      {R"({"jsonrpc":"2.0","id":1,"method":"session/hello"})", "request session/hello 1 -", ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":null})", "request m 1 -", ""},
      {R"({"jsonrpc":"2.0","id":-3,"method":"m","params":[]})", "request m -3 []", ""},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m","params":{}})", "request m 1.5 {}", ""},
      {R"({"jsonrpc":"2.0","id":"","method":"nope/x","other":true})", R"(request nope/x "" -)", ""},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"m"})",
       "request m 18446744073709551615 -", ""},
      // a key given twice keeps its last value; objects are held in key order
      {R"({"jsonrpc":"1.0","jsonrpc":"2.0","id":1,"id":2,"method":"a","method":"b","params":{"z":1,"a":2,"a":3}})",
       R"(request b 2 {"a":3,"z":1})", ""},
      {" \t{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"m\"}\r", "request m 3 -", ""},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so that records written by earlier frames cannot satisfy or
    // spoil the counts below.
    orvane::testing::LogCapture logs;
    EXPECT_EQ(outcome_text(ipc::parse_frame(c.frame)), c.expected) << c.frame;
    // An empty log text is a demand of its own: the frame must leave no record at all. A row with
    // a text asks for exactly one match and does not rule out other records.
    if (*c.log != '\0') {
      EXPECT_EQ(logs.find(c.log).size(), 1u) << c.frame << "\n" << logs.dump();
    } else {
      EXPECT_TRUE(logs.records().empty()) << c.frame << "\n" << logs.dump();
    }
  }
}

// Covers the writing side: how an error code and detail become one message, what is sent when a
// reply cannot be written, and how notifications and session minting errors are worded.
TEST(Messages, ErrorTextsAndFallbackReply) {
  struct {
    int code;
    const char* detail;
    const char* message;
  } const texts[] = {
      {-32700, "invalid utf-8", "Parse error: invalid utf-8"},
      {-32601, "session/Hello", "Method not found: session/Hello"},
      {-32603, "", "Internal error"},
      {-32001, "", "Server error"},
      {-32099, "x", "Server error: x"},
      {-32100, "the detail", "the detail"},
      {1006, "", "error"},
      {1006, "this process has not been granted access",
       "this process has not been granted access"},
  };
  // A known code gives a fixed prefix, followed by ": " and the detail if there is one. -32099 is
  // the last code of JSON-RPC's server error range and gets "Server error", while -32100 lies just
  // outside it, so its detail stands alone. An unknown code with no detail falls back to "error".
  for (const auto& t : texts) EXPECT_EQ(ipc::jsonrpc_error_message(t.code, t.detail), t.message);

  // A reply that cannot be written becomes the fixed one, with the id written only when plain.
  json::Value bad = json::Value::object();
  // The byte 0xff never occurs in valid UTF-8, so any value holding this string cannot be written
  // as JSON.
  bad.set("x", std::string("\xff"));
  struct {
    json::Value id;
    // The id as it must appear in the fallback. "a b" and q" could both be written as JSON
    // strings, but the fallback turns them into null; only numbers and simple strings such as
    // "ab-9" or the empty one come through.
    const char* id_text;
  } const ids[] = {{7, "7"},        {-2.5, "-2.5"},  {"ab-9", "\"ab-9\""}, {"", "\"\""},
                   {"a b", "null"}, {"q\"", "null"}, {nullptr, "null"}};
  for (const auto& i : ids) {
    orvane::testing::LogCapture logs;
    // The third member is the error, left empty here, so the unwritable result alone causes the
    // fallback.
    EXPECT_EQ(ipc::serialize_response({i.id, bad, std::nullopt}),
              std::string(R"({"jsonrpc":"2.0","id":)") + i.id_text +
                  R"(,"error":{"code":-32603,"message":"Internal error"}})");
    // The peer sees only "Internal error", so the log record is the one trace of the real cause,
    // and it must appear once per failed reply.
    EXPECT_EQ(logs.find("failed to serialise ipc response").size(), 1u);
  }
  // The same id "a b" that the fallback replaced with null is echoed unchanged when the reply can
  // be written: the restriction belongs to the fallback alone.
  EXPECT_EQ(ipc::result_reply("a b", json::Value::object()),
            R"({"jsonrpc":"2.0","id":"a b","result":{}})");

  ipc::Notification ended{"session/ended", json::Value::object()};
  ended.params.set("reason", "signed-out");
  // A notification is written without an id member, since JSON-RPC uses its absence to say that no
  // answer is expected.
  EXPECT_EQ(ipc::serialize_notification(ended).value(),
            R"({"jsonrpc":"2.0","method":"session/ended","params":{"reason":"signed-out"}})");
  // Unlike a reply, a notification that cannot be written has no fixed substitute. The result is
  // empty, and callers have to check it before sending.
  EXPECT_FALSE(ipc::serialize_notification({"chat/show", bad}).has_value());

  using K = ipc::SessionMintError::Kind;
  // Each text is the code, a space and the message. The kind selects the code, and the detail is
  // appended after a colon in the last two rows, the ones that carry one.
  const std::pair<ipc::SessionMintError, std::string> mint[] = {
      {{K::no_session, ""}, "1001 launcher has no session"},
      {{K::session_invalid, ""}, "1003 the launcher's session is no longer valid"},
      {{K::account_not_allowed, ""}, "1004 this account is not allowed to sign in"},
      {{K::api_unreachable, "timeout"},
       "1005 could not reach the api to mint a session for this client: timeout"},
      {{K::api_refused, "no"}, "-32603 the api refused to mint a session for this client: no"},
  };
  for (const auto& [e, text] : mint) EXPECT_EQ(std::to_string(e.code()) + " " + e.message(), text);
}

// The answer must not depend on what the client states. Only the log record differs, so an
// incompatible or malformed version is noted and still answered with the full result.
TEST(Hello, SameAnswerForEveryClientAndVersionsLogged) {
  // This is the tail of a reply: its last brace closes the outer object that the prefix in the
  // loop opens, which is why the braces look unbalanced here.
  const std::string result =
      R"("result":{"methods":["session/hello","session/getToken","session/requestAccess","kiv/projectStatus","kiv/checkUpdates","chat/open"],"protocol":"1.7.0"}})";
  struct {
    const char* params;  // "" for none
    // A lone array element is read as the protocol, while two elements, a null or a number count
    // as no stated version. "1.9.4" shares major 1 with the launcher's "1.7.0" and is compatible;
    // "2.0.0" is not, and neither is "x1", whose major cannot be read.
    const char* log;
  } const cases[] = {
      {"", "ipc hello with no stated version"},
      {"{}", "ipc hello with no stated version"},
      {"[]", "ipc hello with no stated version"},
      {R"({"protocol":null})", "ipc hello with no stated version"},
      {R"({"protocol":5})", "ipc hello with no stated version"},
      {R"(["1.7.0","extra"])", "ipc hello with no stated version"},
      {R"(["1.7.0"])", "ipc hello"},
      {R"({"protocol":"1.9.4"})", "ipc hello"},
      {R"({"protocol":"2.0.0"})",
       "ipc hello: incompatible protocol major; the client will fall back"},
      {R"({"protocol":"x1"})", "ipc hello: incompatible protocol major; the client will fall back"},
  };
  for (const auto& c : cases) {
    orvane::testing::LogCapture logs;
    std::optional<json::Value> params;
    // The empty text leaves the optional unset, which stands for a request without params and is a
    // different input from "{}".
    if (*c.params != '\0') params = json::parse(c.params).value();
    EXPECT_EQ(ipc::handle_hello(json::Value(4), params), R"({"jsonrpc":"2.0","id":4,)" + result)
        << c.params;
    EXPECT_EQ(logs.find(c.log).size(), 1u) << c.params << "\n" << logs.dump();
  }
  // Method names are compared with their case: "session/Hello" is not the "session/hello" listed
  // in the result, and the reply repeats the name as the client wrote it.
  EXPECT_EQ(
      ipc::reply_method_not_found("q", "session/Hello"),
      R"({"jsonrpc":"2.0","id":"q","error":{"code":-32601,"message":"Method not found: session/Hello"}})");

  // The major is the text before the first dot, and all of it must read as a 32-bit unsigned
  // number. One leading plus and leading zeros are accepted. 4294967295 is the largest value that
  // fits, so 4294967296 gives nothing instead of wrapping to 0, and "1a.0" is not cut down to 1.
  const std::pair<const char*, std::optional<std::uint32_t>> majors[] = {
      {"1.7.0", 1},
      {"1", 1},
      {"+1.x", 1},
      {"01.2", 1},
      {"4294967295.1", 4294967295u},
      {"4294967296", std::nullopt},
      {"x1.7", std::nullopt},
      {"", std::nullopt},
      {" 1.0", std::nullopt},
      {"1a.0", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {".1", std::nullopt}};
  for (const auto& [text, major] : majors) EXPECT_EQ(ipc::protocol_major(text), major) << text;
}

// Params may come as an object with named members or as an array with the same fields by position;
// both forms must give the same structure, and a value of the wrong type must fail, not be
// dropped.
TEST(Params, ObjectsArraysAndTheirFailures) {
  auto target = [](const char* text) { return ipc::read_chat_target(json::parse(text).value()); };
  EXPECT_EQ(target(R"(["c1"])")->conversation_id, "c1");
  // Null in an array holds a place open: the first field stays unset and "u1" still lands in the
  // second, userId.
  EXPECT_EQ(target(R"([null,"u1"])")->user_id, "u1");
  // The target has two fields, so a third element is an error and is not silently ignored.
  EXPECT_FALSE(target(R"(["a","b","c"])").has_value());
  auto wrong = target(R"({"userId":3})");
  ASSERT_FALSE(wrong.has_value());
  // Only a part of the message is compared, which leaves its position text free to change.
  EXPECT_NE(wrong.error().message.find("expected a string"), std::string::npos);
  EXPECT_FALSE(target("7").has_value());
  // Unset fields are left out of the written object; they do not appear as null.
  EXPECT_EQ(json::to_compact(ipc::write_chat_target({})), "{}");
  EXPECT_EQ(json::to_compact(ipc::write_chat_target({"c", "u"})),
            R"({"conversationId":"c","userId":"u"})");

  // The two forms can be mixed at different depths: the outer array is positional, its client is
  // an object, and its project is again an array with the path first.
  auto access = ipc::read_request_access_params(
      json::parse(R"(["why",{"name":"Editor"},["/p","P"]])").value());
  ASSERT_TRUE(access.has_value());
  EXPECT_EQ(access->client->name, "Editor");
  EXPECT_EQ(access->project->path, "/p");
  // A wrong type inside a nested object fails the whole read, so no half-filled params reach the
  // caller.
  EXPECT_FALSE(ipc::read_request_access_params(json::parse(R"({"client":{"name":1}})").value()));
  EXPECT_TRUE(ipc::read_get_token_params(json::parse(R"({"rejected":true})").value())->rejected);
  // Null reads as an unset flag, which means false. The text "yes" in the next check is an error,
  // as there is no conversion from strings to booleans.
  EXPECT_FALSE(ipc::read_get_token_params(json::parse(R"([null])").value())->rejected);
  EXPECT_FALSE(ipc::read_get_token_params(json::parse(R"({"rejected":"yes"})").value()));
}

// These checks run on values already read with the right types and decide whether their content
// can be used. The error texts are compared whole.
TEST(Checks, ChatTargetsInstanceAndCallIds) {
  auto chat = [](std::optional<std::string> c, std::optional<std::string> u) {
    auto r = ipc::validate_chat_target({std::move(c), std::move(u)});
    return r ? std::string("ok") : r.error();
  };
  // A conversationId of blanks counts as unset, so only userId remains and the exactly-one rule
  // holds.
  EXPECT_EQ(chat("  ", "u1"), "ok");
  EXPECT_EQ(chat("c1", std::nullopt), "ok");
  EXPECT_EQ(chat("c1", "u1"), "set conversationId or userId, not both");
  // U+3000 is the ideographic space. It counts as blank too, so a test for ASCII spaces alone
  // would wrongly accept it as a user id.
  EXPECT_EQ(chat(" ", "\u3000"), "set conversationId or userId");
  EXPECT_EQ(chat(std::nullopt, std::nullopt), "set conversationId or userId");

  EXPECT_TRUE(ipc::validate_instance_id("wrld_1:2"));
  EXPECT_EQ(ipc::validate_instance_id(" \t").error(), "set instanceId");

  // Twenty digits is the longest call id accepted; the twenty-one digit one below is refused.
  // Signs, spaces and letters are refused as well, so the text must be digits from end to end.
  for (const char* ok : {"1", "12345678901234567890"}) EXPECT_TRUE(ipc::validate_call_id(ok)) << ok;
  for (const char* bad : {"", "123456789012345678901", "+1", " 1", "1a"}) {
    EXPECT_EQ(ipc::validate_call_id(bad).error(), "set callId to a call id") << bad;
  }
}

}  // namespace
