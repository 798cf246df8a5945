#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::platform::json {
class Value;
}

namespace orvane::testing {

// One scripted answer of the fake store API. Besides the status, headers and body, it can be
// made to misbehave the ways a network does: a head that comes late, a body that stops coming
// for a while, a connection closed halfway through the body, a body that trickles in.
struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waits this long before the head is sent.
  std::chrono::milliseconds head_delay{0};
  // After the head and this many bytes of the body, sends nothing for `stall_for`.
  std::optional<std::size_t> stall_after;
  std::chrono::milliseconds stall_for{0};
  // After the head and this many bytes of the body, closes the connection.
  std::optional<std::size_t> close_after;
  // Sends the body `trickle_bytes` at a time with `trickle_every` between the pieces.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_every{0};
  // Sends the body again and again, chunked, until the client goes away.
  bool endless = false;

  static FakeReply json(std::string body, int status = 200);
  static FakeReply text(int status, std::string body);
  // {"data": <data>}
  static FakeReply data(std::string_view data_json);
  // {"data": null, "errors": [{"message", "extensions": {"code", "reason"}}]}
  static FakeReply graphql_error(std::string_view message,
                                 std::optional<std::string_view> code = std::nullopt,
                                 std::optional<std::string_view> reason = std::nullopt);
  static FakeReply redirect(std::string location, int status = 302);

  // The JSON form the standalone program reads: {"status", "body" (any JSON) or "text",
  // "content_type", "headers" {name: value}, "location", "head_delay_ms", "stall_after",
  // "stall_ms", "close_after", "trickle_bytes", "trickle_ms", "endless"}.
  static std::optional<FakeReply> from_json(const platform::json::Value& v,
                                            std::string* error = nullptr);
};

// A request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The operationName of a GraphQL request; "library", "branches", "manifest" or "login" for the
  // REST routes; empty for anything else.
  std::string key;

  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

// A fake of the store API on 127.0.0.1 with a port of its own: POST /graphql answered by
// operationName (LauncherMe, Logout, RedeemLoginCode, RegisterLauncherSession,
// CreateChildSession, ApiKeysList, ApiKeysCreate, ApiKeysRevoke) and GET /v1/client/library,
// /v1/client/branches/<id>, /v1/client/manifest/<id>?branch= and the sign-in page
// /v1/auth/login?state= (a page whose link carries that state back to the launcher with a code,
// for every sign-in). Every request is recorded.
// Without a script, every operation succeeds with a plausible reply. The per-game routes can be
// scripted for one game: "branches/<id>" and "manifest/<id>" come before "branches" and
// "manifest" (requests are still recorded under the route's key).
//
// Control routes, for a fake run as its own program: GET /__fake/requests gives the recorded
// requests as JSON; POST /__fake/script takes {"<key>": <reply>} and scripts those keys; POST
// /__fake/reset forgets every script and record. They are not recorded.
class FakeStoreApi {
 public:
  // port 0: the system picks a free one.
  explicit FakeStoreApi(int port = 0);
  FakeStoreApi(const FakeStoreApi&) = delete;
  FakeStoreApi& operator=(const FakeStoreApi&) = delete;
  ~FakeStoreApi();

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // Every later request for `key` (an operation name or a REST route key) gets this reply.
  void reply(const std::string& key, FakeReply reply);
  // The next request for `key` gets this reply, before any persistent one; queued in order.
  void reply_once(const std::string& key, FakeReply reply);
  // Scripts keys from JSON text: {"<key>": <reply>} for every later request, {"<key>": [<reply>,
  // ...]} for the next requests, once each. Gives the empty text, or what is wrong with it.
  std::string script(std::string_view json_text);
  // Back to the built-in answers, for every key.
  void reset_replies();

  // Requests for `key` wait, once recorded, until release(key) (or the fake stops).
  void hold(const std::string& key);
  void release(const std::string& key);
  // Whether `count` requests for `key` are waiting, within `limit`.
  bool wait_held(const std::string& key, std::size_t count,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Requests for `key` get their head at once and then wait for their body, each until it is
  // let go (or the fake stops): an answer that comes as late as the test likes, in the order it
  // likes. Meanwhile a space every few seconds, which a JSON reader skips, keeps the connection
  // from looking idle.
  void hold_bodies(const std::string& key);
  // How many requests for `key` have come since hold_bodies, let go or not.
  std::size_t bodies_held(const std::string& key) const;
  // Lets the body of the `nth` of them (0: the first to come) go; false when it has not come.
  bool let_go(const std::string& key, std::size_t nth);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(std::string_view key) const;
  std::size_t count(std::string_view key) const;
  // Whether a request for `key` arrives within `limit`.
  bool wait_for(std::string_view key, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void clear_requests();

  // The recorded requests as the control route gives them.
  std::string requests_json() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::testing
