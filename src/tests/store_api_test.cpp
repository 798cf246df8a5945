// The store API client against the fake store API: the texts of every failure, the exact
// requests, the timing rules with short durations, and what the client refuses to send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include "api/api_client.hpp"
#include "api/documents.hpp"
#include "fakes/fake_store_api.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/serialize.hpp"
#include "support/log_capture.hpp"
#include "support/process_memory.hpp"
#include "tests/expected_documents.hpp"
#include "tests/fake_app.hpp"

namespace api = orvane::api;
namespace json = orvane::platform::json;
namespace http = orvane::platform::http;
using api::ApiError;
using orvane::testing::FakeReply;
using orvane::testing::FakeStoreApi;
using Kind = ApiError::Kind;

namespace {

// The text for each kind as the tables below spell it. The "?" is reached only by a value outside
// the listed cases.
std::string kind_name(Kind k) {
  switch (k) {
    case Kind::unauthorized:
      return "Unauthorized";
    case Kind::forbidden:
      return "Forbidden";
    case Kind::unreachable:
      return "Unreachable";
    case Kind::graphql:
      return "GraphQl";
    case Kind::other:
      return "Other";
  }
  return "?";
}

// A failed call as "<kind> <message>", or "ok <value>".
struct Outcome {
  std::string kind;
  // On success this holds the value read from the reply, so the tables can check both results
  // through one field.
  std::string message;
  std::optional<std::string> reason;
  std::string shown;  // the text the user would see
};

// Flattens a result into texts that can be compared. On failure the value is ignored, so a reader
// that filled it before the call failed cannot make the call look good.
Outcome outcome(const std::expected<void, ApiError>& r, const std::string& value) {
  if (r) return {"ok", value, std::nullopt, ""};
  return {kind_name(r.error().kind), r.error().message, r.error().reason,
          api::describe_api_error(r.error())};
}

// A reader for {"value": "<text>"}, the shape the tests' replies carry.
api::DataReader value_reader(std::string& out) {
  // The returned reader keeps a reference to the string, which must outlive the call it is passed
  // to. A missing or mistyped "value" is reported by finish.
  return [&out](const json::Value& data) -> std::expected<void, json::JsonError> {
    json::RecordReader r(data, "struct ResponseData");
    r.required("value", out);
    return r.finish();
  };
}

// The port of a socket that was bound and closed again: nothing listens on it.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one and getsockname tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The base of the tests here: googletest builds a new object for each test, so each one starts
// with its own fake. call and get make a new client every time, so a test can change the token
// from one call to the next.
class StoreApi : public ::testing::Test {
 protected:
  // The timeouts belong to the ApiClient class and not to one client. Without this reset, the
  // limits of 300 or 500 ms set by one test would stay in force for the tests after it.
  void TearDown() override { api::ApiClient::set_timeouts_for_tests({}); }

  // Sends one LauncherMe query. An empty base means the fake's address, and no token means a
  // client without a session. "identity.me" is the label that leads many error messages, while
  // "LauncherMe" is the name under which the fake's replies are set.
  Outcome call(const std::optional<std::string>& token = std::nullopt, std::string_view base = {}) {
    auto client = api::new_api_client(base.empty() ? fake.base_url() : std::string(base), token);
    EXPECT_TRUE(client.has_value());
    std::string value;
    auto r = api::graphql(*client, "identity.me", api::documents::kLauncherMe, "LauncherMe",
                          json::Value(nullptr), value_reader(value));
    return outcome(r, value);
  }

  // Fetches a REST route. The route goes into the URL and the label into error messages. The
  // reader takes any document and stores it as compact text, so a failure here comes from the
  // client and not from the shape of the data.
  Outcome get(std::string_view route, std::string_view label,
              std::optional<std::string_view> cache = std::nullopt,
              const std::optional<std::string>& token = std::nullopt) {
    auto client = api::new_api_client(fake.base_url(), token);
    EXPECT_TRUE(client.has_value());
    std::string value;
    auto r = api::get_json(*client, route, label, cache,
                           [&](const json::Value& v) -> std::expected<void, json::JsonError> {
                             value = json::to_compact(v);
                             return {};
                           });
    return outcome(r, value);
  }

  FakeStoreApi fake;
};

}  // namespace

TEST_F(StoreApi, StatusesGiveTheirErrorsAndTexts) {
  // Longer than the 200 characters of a body that an error may quote, so the cut is visible.
  const std::string long_body(300, 'x');
  // The rules behind the rows: 401 ignores its body. 403 gives a known account code found anywhere
  // in the body, and account_banned wins even when account_deleted stands before it; otherwise the
  // trimmed text, cut to 200 characters, or "forbidden" when that is blank. A 5xx status is
  // Unreachable, and the other statuses, 302 among them, are Other.
  struct Case {
    int status;
    std::string body;
    // With an empty body the message still ends in a colon and a space, as in "502 Bad Gateway: ".
    // The shown text puts a sentence before it for Unreachable, but repeats it as it is for Other.
    std::string kind, message, shown;
  } cases[] = {
      {401, "nope", "Unauthorized", "", "The session is no longer valid"},
      {403, R"({"error":{"code":"account_deleted"}})", "Forbidden", "account_deleted",
       "This account is not allowed to use the API (account_deleted)"},
      {403, "account_deleted, and also account_banned", "Forbidden", "account_banned",
       "This account is not allowed to use the API (account_banned)"},
      {403, long_body, "Forbidden", std::string(200, 'x'),
       "This account is not allowed to use the API (" + std::string(200, 'x') + ")"},
      {403, "  not for you \n", "Forbidden", "not for you",
       "This account is not allowed to use the API (not for you)"},
      {403, "", "Forbidden", "forbidden", "This account is not allowed to use the API (forbidden)"},
      {403, " \t\n ", "Forbidden", "forbidden",
       "This account is not allowed to use the API (forbidden)"},
      {502, "", "Unreachable",
       "502 Bad Gateway: ", "Could not reach the launcher API: 502 Bad Gateway: "},
      {503, " maintenance ", "Unreachable", "503 Service Unavailable: maintenance",
       "Could not reach the launcher API: 503 Service Unavailable: maintenance"},
      {599, "odd", "Unreachable", "599 <unknown status code>: odd",
       "Could not reach the launcher API: 599 <unknown status code>: odd"},
      {404, "  no such route\n", "Other", "404 Not Found: no such route",
       "404 Not Found: no such route"},
      {400, long_body, "Other", "400 Bad Request: " + std::string(200, 'x'),
       "400 Bad Request: " + std::string(200, 'x')},
      {429, "", "Other", "429 Too Many Requests: ", "429 Too Many Requests: "},
      {302, "moved", "Other", "302 Found: moved", "302 Found: moved"},
  };
  for (const auto& c : cases) {
    fake.reply("LauncherMe", FakeReply::text(c.status, c.body));
    const Outcome o = call("tok");
    EXPECT_EQ(o.kind, c.kind) << c.status << " " << c.body;
    EXPECT_EQ(o.message, c.message) << c.status << " " << c.body;
    EXPECT_EQ(o.shown, c.shown) << c.status << " " << c.body;
  }
}

// A list of errors that is not empty beats the data, even when the data is complete.
// UNAUTHENTICATED wins wherever it stands in the list, FORBIDDEN also wins over a plain error
// before it, and otherwise the first error's message counts. With neither errors nor data, the
// reply is reported as holding no data.
TEST_F(StoreApi, GraphQlRepliesFollowTheErrorRule) {
  // Codes count only as text in exactly this spelling: the number 401 and the lower-case
  // "unauthenticated" both end as plain GraphQl errors. SERVICE_UNAVAILABLE puts its reason in
  // brackets after the message, or the code in lower case when there is no reason.
  struct Case {
    std::string body;
    std::string kind, message;
    // Filled only for GraphQl errors. For Forbidden the reason becomes the message instead, or
    // "forbidden" when it is absent or no string, as with 7.
    std::optional<std::string> reason;
    std::string shown;
  } cases[] = {
      {R"({"data":{"value":"v"}})", "ok", "v", std::nullopt, ""},
      {R"({"data":{"value":"v"},"errors":[]})", "ok", "v", std::nullopt, ""},
      {R"({"data":{"value":"v"},"errors":[{"message":"partly","extensions":{"code":"BAD_INPUT","reason":"r1"}}]})",
       "GraphQl", "partly", "r1", "partly"},
      {R"({"data":null,"errors":[{"message":"who?","extensions":{"code":"UNAUTHENTICATED"}}]})",
       "Unauthorized", "", std::nullopt, "The session is no longer valid"},
      {R"({"errors":[{"message":"a","extensions":{"code":"FORBIDDEN"}},{"message":"b","extensions":{"code":"UNAUTHENTICATED"}}]})",
       "Unauthorized", "", std::nullopt, "The session is no longer valid"},
      {R"({"errors":[{"message":"x"},{"message":"banned","extensions":{"code":"FORBIDDEN","reason":"account_banned"}}]})",
       "Forbidden", "account_banned", std::nullopt,
       "This account is not allowed to use the API (account_banned)"},
      {R"({"errors":[{"message":"no","extensions":{"code":"FORBIDDEN"}}]})", "Forbidden",
       "forbidden", std::nullopt, "This account is not allowed to use the API (forbidden)"},
      {R"({"errors":[{"message":"no","extensions":{"code":"FORBIDDEN","reason":7}}]})", "Forbidden",
       "forbidden", std::nullopt, "This account is not allowed to use the API (forbidden)"},
      {R"({"errors":[{"message":"down","extensions":{"code":"SERVICE_UNAVAILABLE"}}]})",
       "Unreachable", "identity.me: down (service_unavailable)", std::nullopt,
       "Could not reach the launcher API: identity.me: down (service_unavailable)"},
      {R"({"errors":[{"message":"down","extensions":{"code":"SERVICE_UNAVAILABLE","reason":"maintenance"}}]})",
       "Unreachable", "identity.me: down (maintenance)", std::nullopt,
       "Could not reach the launcher API: identity.me: down (maintenance)"},
      {R"({"errors":[{"message":"numbered","extensions":{"code":401}}]})", "GraphQl", "numbered",
       std::nullopt, "numbered"},
      {R"({"errors":[{"message":"lower","extensions":{"code":"unauthenticated","reason":"login_code_invalid"}}]})",
       "GraphQl", "lower", "login_code_invalid", "lower"},
      {R"({"errors":[{"message":"first","locations":[{"line":1,"column":2}],"path":["identity",0]},{"message":"second"}]})",
       "GraphQl", "first", std::nullopt, "first"},
      {R"({"data":null})", "Other", "identity.me: the api returned no data", std::nullopt,
       "identity.me: the api returned no data"},
      {R"({"extensions":{"cost":1}})", "Other", "identity.me: the api returned no data",
       std::nullopt, "identity.me: the api returned no data"},
  };
  for (const auto& c : cases) {
    fake.reply("LauncherMe", FakeReply::json(c.body));
    const Outcome o = call("tok");
    EXPECT_EQ(o.kind, c.kind) << c.body;
    EXPECT_EQ(o.message, c.message) << c.body;
    EXPECT_EQ(o.reason, c.reason) << c.body;
    EXPECT_EQ(o.shown, c.shown) << c.body;
  }
}

// The whole reply is decoded before its errors are judged. In the second body the data does not
// fit the reader, so the UNAUTHENTICATED beside it does not count and the session is not reported
// as invalid.
TEST_F(StoreApi, RepliesThatCannotBeReadAreUndecodableEvenWithAnError) {
  // Each body breaks one rule of the envelope: errors must be a list, each error needs a message,
  // extensions must be an object, and a path may not hold a boolean.
  const char* bodies[] = {
      "not json",
      R"({"data":{"other":"v"},"errors":[{"message":"who?","extensions":{"code":"UNAUTHENTICATED"}}]})",
      R"({"data":{"value":5}})",
      R"({"errors":{"message":"not a list"}})",
      R"({"errors":[{"extensions":{"code":"UNAUTHENTICATED"}}]})",
      R"({"errors":[{"message":"m","extensions":"text"}]})",
      R"({"errors":[{"message":"m","path":[true]}]})",
      R"({"data":{"value":"v"},"extensions":"cost: 1"})",
      R"({"data":{"value":"v"},"extensions":[1]})",
      R"({"errors":[{"message":"m"}],"extensions":7})",
      R"([1,2])",
  };
  for (const char* body : bodies) {
    fake.reply("LauncherMe", FakeReply::json(body));
    const Outcome o = call("tok");
    EXPECT_EQ(o.kind, "Other") << body;
    // rfind with position 0 looks only at the start, so this checks the prefix and leaves the
    // decoder's own wording open.
    EXPECT_EQ(o.message.rfind("identity.me: could not decode the response: ", 0), 0u)
        << body << " -> " << o.message;
    EXPECT_EQ(o.shown, o.message);
  }
}

TEST_F(StoreApi, RequestBodyHeadersAndUrl) {
  // The three slashes at the end must go: the target seen below is "/graphql".
  auto client = api::new_api_client(fake.base_url() + "///", "tok-1");
  ASSERT_TRUE(client);
  fake.reply("ApiKeysRevoke", FakeReply::data(R"({"value":"v"})"));
  json::Value vars = json::Value::object();
  vars.set("id", "key-9");
  std::string value;
  ASSERT_TRUE(api::graphql(*client, "apiKeys.revoke", api::documents::kApiKeysRevoke,
                           "ApiKeysRevoke", vars, value_reader(value)));
  // This call passes null variables, which must appear in the body as "null" and not be left out.
  // Its reader accepts any data, because the fake's built-in answer does not fit value_reader.
  ASSERT_TRUE(api::graphql(
      *client, "identity.me", api::documents::kLauncherMe, "LauncherMe", json::Value(nullptr),
      [](const json::Value&) -> std::expected<void, json::JsonError> { return {}; }));
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/graphql");
  // The body is compared as a whole with a query text kept on the test side, so a change to the
  // client's document shows up here.
  EXPECT_EQ(sent[0].body,
            orvane::testing::expected::graphql_body(
                R"({"id":"key-9"})", orvane::testing::expected::kApiKeysRevoke, "ApiKeysRevoke"));
  EXPECT_EQ(sent[1].body, orvane::testing::expected::graphql_body(
                              "null", orvane::testing::expected::kLauncherMe, "LauncherMe"));
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The full text is compared, so a new version number in the client needs a change here as
    // well.
    EXPECT_EQ(r.header("User-Agent"), "orvane-launcher/0.6.37");
  }

  // Without a token there is no Authorization header at all.
  fake.clear_requests();
  auto anonymous = api::new_api_client(fake.base_url(), std::nullopt);
  ASSERT_TRUE(anonymous);
  // The result is dropped on purpose: only the request that reached the fake matters.
  static_cast<void>(api::graphql(*anonymous, "identity.me", api::documents::kLauncherMe,
                                 "LauncherMe", json::Value(nullptr), value_reader(value)));
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_FALSE(fake.requests()[0].has_header("Authorization"));

  // A base URL with a path keeps it.
  fake.clear_requests();
  static_cast<void>(call(std::nullopt, fake.base_url() + "/api/v2//"));
  ASSERT_EQ(fake.requests().size(), 1u);
  // The base ended in "/api/v2//": the slashes at the end are trimmed, but the path before them
  // stays.
  EXPECT_EQ(fake.requests()[0].target, "/api/v2/graphql");
}

TEST_F(StoreApi, GraphQlCallsAreLoggedRestCallsAreNot) {
  orvane::testing::LogCapture logs;
  fake.reply("LauncherMe", FakeReply::text(503, ""));
  static_cast<void>(call("secret-token"));
  static_cast<void>(
      get("/v1/client/library", "GET /v1/client/library", std::nullopt, "secret-token"));
  // One record for each search shows that the message is compared whole; a search by prefix would
  // find the response record here too.
  const auto before = logs.find("POST /graphql");
  const auto after = logs.find("POST /graphql response");
  ASSERT_EQ(before.size(), 1u) << logs.dump();
  ASSERT_EQ(after.size(), 1u) << logs.dump();
  EXPECT_EQ(before[0].field("url"), fake.base_url() + "/graphql");
  EXPECT_EQ(before[0].field("op"), "identity.me");
  EXPECT_EQ(after[0].field("status"), "503");
  // Two records in all, both from the GraphQL call, so the REST call added none.
  EXPECT_EQ(logs.records().size(), 2u) << logs.dump();
  // Looks through the whole dump, so the token may not appear in the message or the fields of any
  // record.
  EXPECT_EQ(logs.dump().find("secret-token"), std::string::npos);
}

TEST_F(StoreApi, RestRoutes) {
  fake.reply("library", FakeReply::json(R"([{"id":"g1"}])"));
  EXPECT_EQ(get("/v1/client/library", "GET /v1/client/library", std::nullopt, "tok").message,
            R"([{"id":"g1"}])");
  // Form encoding turns the space into "+" and the slash into "%2F", so the name stays one path
  // segment. The "ü" below becomes its two UTF-8 bytes, "%C3%BC".
  const std::string branches = "/v1/client/branches/" + http::form_encode("my game/1");
  EXPECT_EQ(get(branches, "GET /v1/client/branches").kind, "ok");
  const std::string manifest =
      "/v1/client/manifest/" + http::form_encode("g1") + "?branch=" + http::form_encode("beta ü");
  // The cache argument becomes the Cache-Control header; the two calls before gave none and must
  // send none.
  EXPECT_EQ(get(manifest, "GET /v1/client/manifest", "no-cache", "tok").kind, "ok");

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_FALSE(sent[0].has_header("Cache-Control"));
  EXPECT_EQ(sent[1].target, "/v1/client/branches/my+game%2F1");
  EXPECT_FALSE(sent[1].has_header("Authorization"));
  EXPECT_FALSE(sent[1].has_header("Cache-Control"));
  EXPECT_EQ(sent[2].target, "/v1/client/manifest/g1?branch=beta+%C3%BC");
  EXPECT_EQ(sent[2].header("Cache-Control"), "no-cache");

  // REST replies follow the same status rule as GraphQL ones, and decoding errors start with the
  // route's label.
  fake.reply("library", FakeReply::text(403, "account_banned"));
  EXPECT_EQ(get("/v1/client/library", "GET /v1/client/library", std::nullopt, "tok").shown,
            "This account is not allowed to use the API (account_banned)");
  fake.reply("library", FakeReply::json("[oops"));
  EXPECT_EQ(get("/v1/client/library", "GET /v1/client/library")
                .message.rfind("GET /v1/client/library: could not decode the response: ", 0),
            0u);
}

TEST_F(StoreApi, ALateHeadIsUnreachable) {
  api::ApiClient::set_timeouts_for_tests({std::chrono::milliseconds(2000),
                                          std::chrono::milliseconds(300),
                                          std::chrono::milliseconds(300)});
  FakeReply late = FakeReply::data(R"({"value":"v"})");
  // Far longer than the 300 ms allowed, so a client that waited for the head would be seen by the
  // time check below.
  late.head_delay = std::chrono::seconds(4);
  fake.reply("LauncherMe", late);
  fake.reply("library", late);
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = call("tok");
  EXPECT_EQ(o.kind, "Unreachable");
  EXPECT_EQ(o.message, "identity.me: no reply within 300 ms");
  EXPECT_EQ(o.shown, "Could not reach the launcher API: identity.me: no reply within 300 ms");
  // Shows that the call gave up by itself and did not sit out the fake's delay.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(get("/v1/client/library", "GET /v1/client/library").message,
            "GET /v1/client/library: no reply within 300 ms");
}

TEST_F(StoreApi, AStalledBodyIsUndecodableAndASteadyOneIsNeverCutOff) {
  api::ApiClient::set_timeouts_for_tests({std::chrono::milliseconds(2000),
                                          std::chrono::milliseconds(500),
                                          std::chrono::milliseconds(500)});
  FakeReply stalled = FakeReply::data(R"({"value":"v"})");
  // The status and the first five bytes arrive before the pause. The server was therefore reached,
  // and the failure is one of decoding (Other) and not Unreachable.
  stalled.stall_after = 5;
  stalled.stall_for = std::chrono::seconds(4);
  fake.reply("LauncherMe", stalled);
  Outcome o = call("tok");
  EXPECT_EQ(o.kind, "Other");
  EXPECT_EQ(o.message,
            "identity.me: could not decode the response: the reply stalled for more than 500 ms");

  // A failure status whose body stalls: the body counts as empty.
  FakeReply failing = FakeReply::text(500, "internal trouble");
  // Three bytes of the body do arrive, but they are dropped: the message ends after the status
  // text. The status alone still decides the kind.
  failing.stall_after = 3;
  failing.stall_for = std::chrono::seconds(4);
  fake.reply("LauncherMe", failing);
  o = call("tok");
  EXPECT_EQ(o.kind, "Unreachable");
  EXPECT_EQ(o.message, "500 Internal Server Error: ");

  // Pieces every 150 ms for well over the head and gap limits: the reply arrives whole.
  FakeReply steady = FakeReply::data(R"({"value":"slow but steady"})");
  // The inner object alone is 27 bytes, so at least nine pieces and eight gaps of 150 ms, some 1.2
  // s in total. Each gap is below the 500 ms limit, which shows that the limit runs from piece to
  // piece and not over the whole reply.
  steady.trickle_bytes = 3;
  steady.trickle_every = std::chrono::milliseconds(150);
  fake.reply("LauncherMe", steady);
  o = call("tok");
  EXPECT_EQ(o.kind, "ok") << o.message;
  EXPECT_EQ(o.message, "slow but steady");
}

TEST_F(StoreApi, AConnectionClosedMidBodyIsUndecodable) {
  FakeReply cut = FakeReply::data(R"({"value":"v"})");
  // The head is complete when the connection drops after six body bytes, so this counts as an
  // unreadable reply and not as an API that could not be reached.
  cut.close_after = 6;
  fake.reply("LauncherMe", cut);
  const Outcome o = call("tok");
  EXPECT_EQ(o.kind, "Other");
  EXPECT_EQ(o.message.rfind("identity.me: could not decode the response: ", 0), 0u) << o.message;
}

TEST_F(StoreApi, NoListenerIsUnreachable) {
  const Outcome o = call("tok", "http://127.0.0.1:" + std::to_string(closed_port()));
  EXPECT_EQ(o.kind, "Unreachable");
  EXPECT_EQ(o.message.rfind("identity.me: ", 0), 0u) << o.message;
  // Some reason must follow the label, but its wording comes from the transport and is not fixed
  // here.
  EXPECT_GT(o.message.size(), std::string("identity.me: ").size());
  EXPECT_EQ(o.shown, "Could not reach the launcher API: " + o.message);
}

TEST_F(StoreApi, RedirectsAreNeverFollowed) {
  // A second server that only has to stay untouched: any request it records would mean that a
  // redirect was followed, with the session possibly sent along.
  FakeStoreApi elsewhere;
  for (int status : {301, 302, 307, 308}) {
    fake.reply("LauncherMe", FakeReply::redirect(elsewhere.base_url() + "/graphql", status));
    fake.reply("library", FakeReply::redirect(elsewhere.base_url() + "/v1/client/library", status));
    EXPECT_EQ(call("tok").message, http::status_text(status) + ": moved");
    EXPECT_EQ(get("/v1/client/library", "GET /v1/client/library", std::nullopt, "tok").message,
              http::status_text(status) + ": moved");
  }
  // Not to another origin, and not within this one either.
  fake.reply("LauncherMe", FakeReply::redirect("/v1/client/library", 307));
  EXPECT_EQ(call("tok").kind, "Other");
  EXPECT_TRUE(elsewhere.requests().empty());
  // The four REST calls of the loop. Had the last redirect, which points at this very route, been
  // followed, there would be a fifth.
  EXPECT_EQ(fake.count("library"), 4u);
}

TEST_F(StoreApi, TheSessionIsNeverSentInTheClearToAnotherMachine) {
  // Refused before any connection: the text is the client's own, not a transport failure.
  for (std::string base :
       {"http://example.invalid", "HTTP://example.invalid/", "http://127.0.0.1.example.invalid"}) {
    const Outcome o = call("tok", base);
    EXPECT_EQ(o.kind, "Other") << base;
    EXPECT_EQ(
        o.message.rfind(
            "identity.me: refusing to send the session over an unencrypted connection to ", 0),
        0u)
        << o.message;
    // Making the client succeeds; the refusal comes when something is sent, and so it must hold
    // for REST calls as well.
    auto client = api::new_api_client(base, "tok");
    ASSERT_TRUE(client);
    auto r = api::get_json(
        *client, "/v1/client/library", "GET /v1/client/library", std::nullopt,
        [](const json::Value&) -> std::expected<void, json::JsonError> { return {}; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("GET /v1/client/library: refusing to send the session", 0),
              0u)
        << r.error().message;
  }
  // To this machine, in the clear, it goes.
  fake.reply("LauncherMe", FakeReply::data(R"({"value":"v"})"));
  // The name localhost counts as this machine, just like the numeric address.
  EXPECT_EQ(call("tok", "http://localhost:" + std::to_string(fake.port())).kind, "ok");
  EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer tok");
}

TEST_F(StoreApi, ThePlaceholderDeveloperSessionOnlyGoesToThisMachine) {
  orvane::testing::FakeApp app;
  auto remote = orvane::testing::manage_state(
      app, {{"PELLIX__API__BASE_URL", "https://api.example.invalid"}});
  EXPECT_EQ(remote->config.dev_session_token, "ovl_developer");
  // Refused although the base is https: for this token encryption is not enough, the API has to
  // run on this machine. The check comes when the client is made, before any request exists.
  auto refused = api::api_client_from_state(*remote, std::string("ovl_developer"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the developer placeholder session is only sent to an API on this machine");
  // Only the configured placeholder is held back. Another token, or none at all, may go to the
  // remote API.
  EXPECT_TRUE(api::api_client_from_state(*remote, std::string("ovl_real")).has_value());
  EXPECT_TRUE(api::api_client_from_state(*remote, std::nullopt).has_value());

  orvane::testing::FakeApp other;
  auto custom = orvane::testing::manage_state(
      other, {{"PELLIX__API__BASE_URL", "https://api.example.invalid"},
              {"PELLIX__DEV_SESSION_TOKEN", "ovl_mine12345"}});
  // The rule follows the configured value and not a fixed text: once another placeholder is set,
  // that one is refused and the default one passes as an ordinary token.
  EXPECT_FALSE(api::api_client_from_state(*custom, std::string("ovl_mine12345")));
  EXPECT_TRUE(api::api_client_from_state(*custom, std::string("ovl_developer")).has_value());

  orvane::testing::FakeApp local_app;
  auto local =
      orvane::testing::manage_state(local_app, {{"PELLIX__API__BASE_URL", fake.base_url()}});
  // With the API on this machine the same placeholder is accepted, and the request below really
  // carries it.
  auto client = api::api_client_from_state(*local, std::string("ovl_developer"));
  ASSERT_TRUE(client);
  std::string value;
  fake.reply("LauncherMe", FakeReply::data(R"({"value":"v"})"));
  EXPECT_TRUE(api::graphql(*client, "identity.me", api::documents::kLauncherMe, "LauncherMe",
                           json::Value(nullptr), value_reader(value)));
  EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer ovl_developer");
}

TEST_F(StoreApi, TheFakeIsScriptedFromJsonAsItsProgramIs) {
  EXPECT_EQ(
      fake.script(
          R"({"LauncherMe":[{"status":403,"text":"account_banned"},{"body":{"data":{"value":"second"}}}],)"
          R"("library":{"status":302,"location":"http://127.0.0.1:1/","head_delay_ms":1}})"),
      "");
  // The replies of a list are served in order, one per call. When the list is used up, the third
  // call gets the fake's built-in answer.
  EXPECT_EQ(call("tok").message, "account_banned");
  EXPECT_EQ(call("tok").message, "second");
  EXPECT_EQ(call("tok").kind, "Other") << "the built-in answer does not fit the test's reader";
  EXPECT_EQ(get("/v1/client/library", "GET /v1/client/library").message, "302 Found: ");
  EXPECT_NE(fake.script(R"({"LauncherMe":{"status":"401"}})"), "");
  EXPECT_NE(fake.script("[]"), "");
}

namespace {

// `mib` MiB of zeros as one gzip member: the deflate stream of one MiB after a full flush is the
// same every time, so it is made once and repeated; the trailer's checksum is combined.
std::string gzip_of_zeros(std::size_t mib) {
  const std::string zeros(1 << 20, '\0');
  z_stream z{};
  // Negative window bits give raw deflate data without header or trailer. The copies can then be
  // joined inside one gzip member, whose header and trailer are written by hand below.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // Ample room: deflate shrinks zeros about a thousand times, so 1 MiB takes roughly 1 KiB and a
  // single call is enough.
  std::string segment(64 * 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(segment.data());
  z.avail_out = static_cast<uInt>(segment.size());
  // A full flush ends on a byte boundary and forgets the earlier data, and the block is not marked
  // as the last. Without this, the copies could not simply stand one after another.
  deflate(&z, Z_FULL_FLUSH);
  segment.resize(segment.size() - z.avail_out);
  deflateEnd(&z);

  // The length is given because the header holds zero bytes; without it the string would end at
  // the first of them.
  std::string out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  uLong crc = crc32(0, nullptr, 0);
  const uLong one =
      crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  for (std::size_t i = 0; i < mib; ++i) {
    out += segment;
    // Works out the checksum of the joined data from the two parts' checksums and the length of
    // the second, so the full gigabyte of zeros never has to exist.
    crc = crc32_combine(crc, one, static_cast<z_off_t>(zeros.size()));
  }
  out += std::string("\x03\x00", 2);  // the last block, empty
  // The trailer holds the checksum and then the unpacked size, both as four bytes with the lowest
  // first. For 1024 MiB the size is 2^30, written as 00 00 00 40.
  const std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((crc >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
  return out;
}

// `mib` MiB of zeros as one zstd frame per MiB, one after another.
std::string zstd_of_zeros(std::size_t mib) {
  const std::string zeros(1 << 20, '\0');
  std::string frame(ZSTD_compressBound(zeros.size()), '\0');
  // Cuts the buffer from its worst-case size to the bytes really written. The result is a complete
  // frame, and frames placed one after another decode as one stream.
  frame.resize(ZSTD_compress(frame.data(), frame.size(), zeros.data(), zeros.size(), 19));
  std::string out;
  for (std::size_t i = 0; i < mib; ++i) out += frame;
  return out;
}

// The highest resident size since the process began, in KiB on Linux. It never goes down, so
// everything that ran earlier in the same process counts too.
long peak_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Only labels the body with the coding; it does not encode anything. The caller must pass data
// already packed, or, as the "br" row does, any bytes at all when the label alone should be
// refused.
FakeReply encoded(std::string body, std::string coding) {
  FakeReply r;
  r.body = std::move(body);
  r.content_type = "application/octet-stream";
  r.headers = {{"Content-Encoding", std::move(coding)}};
  return r;
}

}  // namespace

// Replies far larger than any real one, however small on the wire, end with a clear error, and
// the launcher's memory stays near its size before: each would take a GiB or more otherwise.
TEST_F(StoreApi, OversizedRepliesAreCutOffWithABoundOnMemory) {
  // 160 MiB in the KiB that peak_rss_kib returns. It has to leave room for the packed replies that
  // the test itself holds.
  constexpr long kBoundKib = 160 * 1024;
  const std::string gzip_bomb = gzip_of_zeros(1024);  // 1 GiB in about 1 MB
  const std::string zstd_bomb = zstd_of_zeros(1024);  // 1 GiB in tens of KB
  // Makes sure that the reply really is small on the wire; otherwise the row would not test what a
  // small reply can unpack to.
  ASSERT_LT(zstd_bomb.size(), 100u * 1024);
  FakeReply endless = FakeReply::json(std::string(64 * 1024, ' '));
  endless.endless = true;

  // 16777216 is 16 * 1024 * 1024. The limit counts unpacked bytes: the gzip reply is only about 1
  // MB on the wire and is still too large.
  const std::string too_large = "the reply is larger than the 16777216 bytes accepted";
  // The zstd and brotli rows are refused because of their label, so their text names the coding
  // and not the size.
  struct Case {
    std::string name;
    FakeReply reply;
    std::string why;
  } cases[] = {
      {"gzip bomb", encoded(gzip_bomb, "gzip"), too_large},
      {"zstd bomb", encoded(zstd_bomb, "zstd"),
       "the reply came with the content encoding \"zstd\", which was not offered"},
      {"brotli, not offered either", encoded("x", "br"),
       "the reply came with the content encoding \"br\", which was not offered"},
      {"endless body", endless, too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reply("LauncherMe", c.reply);
    fake.reply("library", c.reply);
    EXPECT_EQ(call("tok").message, "identity.me: could not decode the response: " + c.why);
    EXPECT_EQ(get("/v1/client/library", "GET /v1/client/library").message,
              "GET /v1/client/library: could not decode the response: " + c.why);
  }
  // gzip is the only coding the client offers, which is why the other two are turned away.
  EXPECT_EQ(fake.requests().back().header("Accept-Encoding"), "gzip");
  EXPECT_LT(peak_rss_kib(), kBoundKib);

  // A gzip reply of an ordinary size still arrives whole.
  FakeReply small = encoded(gzip_of_zeros(1), "gzip");
  fake.reply("library", small);
  EXPECT_EQ(get("/v1/client/library", "GET /v1/client/library")
                .message.rfind("GET /v1/client/library: could not decode the response: ", 0),
            0u)
      << "a MiB of zeros is no JSON, but it was decoded whole";
}

// Replies of 12 MB of small values, within the reply cap, where a tree of them would take some
// 1.3 GiB: each is refused as a reply the launcher cannot decode, holding a few tens of MiB.
TEST_F(StoreApi, RepliesOfManySmallValuesAreRefusedWithinBoundedMemory) {
  constexpr std::size_t kPeakBound = std::size_t{128} << 20;
  // Two characters per value give 6,000,000 zeros, far over the 262144 allowed, while 12 MB stays
  // below the 16 MiB reply limit. So it is the count that refuses the reply and not its size.
  std::string zeros = "[0";
  while (zeros.size() < 12'000'000) zeros += ",0";
  zeros += "]";
  // The data part is valid and would read as "v"; only the padding beside it can cause the
  // refusal.
  fake.reply("LauncherMe", FakeReply::json(R"({"data":{"value":"v"},"pad":)" + zeros + "}"));
  fake.reply("library", FakeReply::json(zeros));
  zeros.clear();
  // clear keeps the memory, so the string is also asked to give it back. The peak is reset only
  // afterwards, as building the replies would otherwise count towards it.
  zeros.shrink_to_fit();
  ASSERT_TRUE(orvane::testing::reset_peak());
  const std::size_t before = orvane::testing::status_kib("VmRSS:") * std::size_t{1024};
  const std::string refused = "the document holds more than the 262144 values allowed";
  const Outcome graphql = call("tok");
  EXPECT_EQ(graphql.message.rfind("identity.me: could not decode the response: " + refused, 0), 0u)
      << graphql.message;
  const Outcome rest = get("/v1/client/library", "GET /v1/client/library");
  EXPECT_EQ(
      rest.message.rfind("GET /v1/client/library: could not decode the response: " + refused, 0),
      0u)
      << rest.message;
  const std::size_t peak = orvane::testing::status_kib("VmHWM:") * std::size_t{1024};
  EXPECT_LT(peak, before + kPeakBound)
      << "peak " << (peak >> 20) << " MiB, before " << (before >> 20) << " MiB";
}

// A URL that names no host is refused by the client itself, before libcurl could guess one.
TEST_F(StoreApi, URLsWithoutAHostAreRefused) {
  // Each of these lacks a host in its own way: a missing slash or two, nothing after the slashes,
  // a scheme that has no host, or no scheme at all.
  for (std::string base : {"http:nohost", "https:/nohost", "http://", "mailto:someone", "nohost"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(call(std::nullopt, base).kind, "Unreachable");
    const Outcome signed_in = call("tok", base);
    // Only failure is required here, because with a token the rule on unencrypted connections may
    // answer first, with another kind.
    EXPECT_NE(signed_in.kind, "ok");
    auto client = api::new_api_client(base, std::nullopt);
    ASSERT_TRUE(client);
    http::Request request;
    request.url = base + "/graphql";
    // Goes straight to the HTTP layer with a URL put together by hand, which shows that the
    // refusal is made there and not only in the API calls above it.
    auto sent = client->http().send(request);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, http::HttpError::Kind::refused);
  }
  EXPECT_EQ(call(std::nullopt, "http:nohost").message,
            "identity.me: http:nohost/graphql has no host");
  EXPECT_EQ(http::origin_of("http:nohost"), std::nullopt);
}
