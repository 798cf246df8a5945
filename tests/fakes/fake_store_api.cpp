/*
 * Runs a local HTTP server that plays a store API for tests, answering each request from scripts
 * or from built-in replies. A request is turned into a key, recorded, made to wait if its key is
 * held, and then matched with a queued, a persistent or a built-in reply. The reply goes out
 * plainly or through a content provider that delays, cuts, repeats or withholds the body. Server
 * workers and test threads share the scripts, records and holds under one mutex, and one condition
 * variable announces changes to them. Shutdown raises a flag that ends these waits before the
 * server thread is joined.
 */
#include "fakes/fake_store_api.hpp"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/json/value.hpp"

namespace orvane::testing {

namespace json = platform::json;

namespace {

std::string quoted(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

// A value that is not an object gives null just like a missing key, so callers can pass parsed
// input without checking its kind first.
const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

// Missing and non-string members both come back empty. In serve this means that a GraphQL body
// without a usable operationName gets the empty key, and with it a 404.
std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

// Gives JSON text, with "null" for a missing member, so the result can be spliced straight into a
// larger reply.
std::string json_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m != nullptr ? json::to_compact(*m) : "null";
}

// The route key of a REST path, or empty.
std::string rest_key(const std::string& path) {
  // The library and login routes must match exactly. The per-game routes match by prefix, and
  // game_of cuts the id out of the same path later.
  if (path == "/v1/client/library") return "library";
  if (path.starts_with("/v1/client/branches/")) return "branches";
  if (path.starts_with("/v1/client/manifest/")) return "manifest";
  if (path == "/v1/auth/login") return "login";
  return {};
}

// The sign-in page as a browser gets it: one link that hands the attempt's state back to the
// launcher with a code, as the store's page does once the user has signed in. Only a state of
// letters and digits, as the launcher makes it, goes into the page.
FakeReply sign_in_page(const httplib::Request& req) {
  const std::string state = req.get_param_value("state");
  // The empty check is needed on its own because all_of is true for an empty range. Letters and
  // digits need no escaping, which lets the state be joined to the link below as it is.
  const bool plain =
      !state.empty() && state.size() <= 128 &&
      std::all_of(state.begin(), state.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      });
  if (!plain) return FakeReply::text(400, "the sign-in link carries no state");
  FakeReply page;
  page.content_type = "text/html; charset=utf-8";
  page.body =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign "
      "in</title></head>"
      "<body><h1>Sign in to the Orvane store</h1><p>A local test store: it asks for no "
      "password.</p>"
      "<p><a href=\"ov-launcher://auth?code=fake-login-code&amp;state=" +
      state + "\">Sign in as ada</a></p></body></html>\n";
  return page;
}

// The game id of a per-game REST path (branches, manifest), or empty.
std::string game_of(const std::string& path) {
  // "/v1/client/branches/g1" gives "g1". A path that ends right after the prefix gives the empty
  // text, so serve skips the per-game lookup and uses the route's general key.
  for (std::string_view prefix : {"/v1/client/branches/", "/v1/client/manifest/"}) {
    if (path.starts_with(prefix)) return path.substr(prefix.size());
  }
  return {};
}

// The id, name and status are quoted here, but the scopes, expiry and revocation arguments are
// inserted raw and must already be JSON text, such as "null" or a quoted time. The prefix takes
// the first four characters of the id: "key-1" gives "ovk_key-".
std::string key_record(std::string_view id, std::string_view name, const std::string& scopes_json,
                       std::string_view status, const std::string& expires_json,
                       const std::string& revoked_json) {
  return "{\"id\":" + quoted(id) + ",\"name\":" + quoted(name) + ",\"prefix\":\"ovk_" +
         std::string(id.substr(0, 4)) + "\",\"scopes\":" + scopes_json +
         ",\"status\":" + quoted(status) +
         ",\"created_at\":\"2026-01-05T10:00:00Z\",\"expires_at\":" + expires_json +
         ",\"last_used_at\":null,\"revoked_at\":" + revoked_json + "}";
}

std::string requests_to_json(const std::vector<RecordedRequest>& requests) {
  json::Value list = json::Value::array();
  for (const auto& r : requests) {
    json::Value item = json::Value::object();
    item.set("method", r.method);
    item.set("path", r.path);
    item.set("target", r.target);
    item.set("key", r.key);
    json::Value headers = json::Value::object();
    for (const auto& [n, v] : r.headers) {
      // An object holds one value per name, so the first of several headers with the same name is
      // kept. The full list stays in the RecordedRequest.
      if (headers.find(n) == nullptr) headers.set(n, v);
    }
    item.set("headers", std::move(headers));
    item.set("body", r.body);
    list.push(std::move(item));
  }
  return json::to_compact(list);
}

}  // namespace

FakeReply FakeReply::json(std::string body, int status) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::text(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/plain";
  return r;
}

// The argument is inserted without any check or quoting, so it must be valid JSON text.
FakeReply FakeReply::data(std::string_view data_json) {
  return json("{\"data\":" + std::string(data_json) + "}");
}

// The status stays 200, since the failure is told in the body. The extensions object is written
// only if a code or a reason is given, and the comma only if both are.
FakeReply FakeReply::graphql_error(std::string_view message, std::optional<std::string_view> code,
                                   std::optional<std::string_view> reason) {
  std::string e = "{\"message\":" + quoted(message);
  if (code || reason) {
    e += ",\"extensions\":{";
    if (code) e += "\"code\":" + quoted(*code);
    if (code && reason) e += ",";
    if (reason) e += "\"reason\":" + quoted(*reason);
    e += "}";
  }
  e += "}";
  return json("{\"data\":null,\"errors\":[" + e + "]}");
}

FakeReply FakeReply::redirect(std::string location, int status) {
  FakeReply r = text(status, "moved");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// On failure the result is nullopt and the reason goes to error, if the caller passed one. On
// success error is left as it was.
std::optional<FakeReply> FakeReply::from_json(const json::Value& v, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<FakeReply> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  if (!v.is_object()) return fail("a reply is a JSON object");
  FakeReply r;
  // A missing key counts as success and leaves the default in place. Negative numbers, fractions
  // and strings fail, because only the unsigned integer kind is accepted. The reference is
  // stripped from the type so that one lambda serves fields of different integer types.
  auto number = [&](std::string_view key, auto& out) -> bool {
    const json::Value* m = v.find(key);
    if (m == nullptr) return true;
    if (m->kind() != json::Value::Kind::unsigned_integer) return false;
    out = static_cast<std::remove_reference_t<decltype(out)>>(m->as_uint());
    return true;
  };
  auto millis = [&](std::string_view key, std::chrono::milliseconds& out) -> bool {
    long long ms = 0;
    if (!number(key, ms)) return false;
    if (v.find(key) != nullptr) out = std::chrono::milliseconds(ms);
    return true;
  };
  // The second lookup keeps a missing key apart from a zero. A close_after of 0 means closing
  // before any body byte, while an absent one means not closing at all.
  auto bytes = [&](std::string_view key, std::optional<std::size_t>& out) -> bool {
    std::size_t n = 0;
    if (!number(key, n)) return false;
    if (v.find(key) != nullptr) out = n;
    return true;
  };
  if (!number("status", r.status)) return fail("status is a number");
  // Any JSON is written back in compact form, so a string given here keeps its quotes. If "text"
  // is present too, it replaces this body.
  if (const json::Value* b = v.find("body")) r.body = json::to_compact(*b);
  if (const json::Value* t = v.find("text")) {
    if (!t->is_string()) return fail("text is a string");
    r.body = t->as_string();
    r.content_type = "text/plain";
  }
  // Read after "text", so that an explicit type wins over the text/plain set there. A value that
  // is not a string is skipped without an error.
  if (const json::Value* c = v.find("content_type"); c != nullptr && c->is_string())
    r.content_type = c->as_string();
  if (const json::Value* h = v.find("headers"); h != nullptr && h->is_object()) {
    for (std::size_t i = 0; i < h->size(); ++i) {
      if ((*h)[i].is_string()) r.headers.emplace_back(h->key(i), (*h)[i].as_string());
    }
  }
  // A location alone makes the reply a 302. With "status" given as well, for instance 301, that
  // status stays.
  if (const json::Value* l = v.find("location"); l != nullptr && l->is_string()) {
    r.headers.emplace_back("Location", l->as_string());
    if (v.find("status") == nullptr) r.status = 302;
  }
  if (!millis("head_delay_ms", r.head_delay) || !millis("stall_ms", r.stall_for) ||
      !millis("trickle_ms", r.trickle_every) || !bytes("stall_after", r.stall_after) ||
      !bytes("close_after", r.close_after) || !number("trickle_bytes", r.trickle_bytes)) {
    return fail("delays and byte counts are whole non-negative numbers");
  }
  if (const json::Value* e = v.find("endless")) {
    if (!e->is_bool()) return fail("endless is a boolean");
    r.endless = e->as_bool();
  }
  return r;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // The sizes are compared first because this form of std::equal reads as many characters from
    // name as n has. The first matching header wins.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(a) == std::tolower(b);
        })) {
      return v;
    }
  }
  return std::nullopt;
}

// State shared by the server's workers and the test's threads. The mutex guards everything
// declared after it; the port is set before the listening thread starts and is only read from then
// on.
struct FakeStoreApi::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  // Threads wait here for different things: a release, a recorded request, a body let go, the end
  // of a pause. Changes are therefore announced with notify_all, and each waiter checks its own
  // condition again.
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<RecordedRequest> recorded;
  std::map<std::string, FakeReply> replies;
  // Replies used up from the front, one per request, before the persistent ones in replies are
  // looked at.
  std::map<std::string, std::deque<FakeReply>> once;
  std::map<std::string, bool> held;
  // How many requests are blocked in wait_if_held right now, by key. It falls again as they leave,
  // unlike the count of recorded requests.
  std::map<std::string, std::size_t> waiting;
  // Per key held by hold_bodies: whether each of its requests, in the order they came, was let go.
  std::map<std::string, std::vector<bool>> bodies;
  int minted = 0;

  // Sleeps, but wakes when the fake stops, so that no handler keeps the server from ending.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // Notifications meant for others wake this wait too, but the predicate sends it back to sleep,
    // so only stopping cuts the time short.
    changed.wait_for(lock, d, [&] { return stopping; });
  }

  // With A and B queued and C persistent, successive requests get A, B, C, C and so on. Queued
  // replies are moved out, while the persistent one is copied and stays.
  std::optional<FakeReply> scripted(const std::string& key) {
    std::lock_guard lock(mutex);
    // A used-up queue stays in the map, so finding the key is not enough and the queue must be
    // checked for emptiness as well.
    if (auto it = once.find(key); it != once.end() && !it->second.empty()) {
      FakeReply r = std::move(it->second.front());
      it->second.pop_front();
      return r;
    }
    if (auto it = replies.find(key); it != replies.end()) return it->second;
    return std::nullopt;
  }

  FakeReply builtin(const std::string& key, const json::Value* request) {
    // Stands in when there is no request document or its variables are not an object. Since vars
    // is a reference, this object and the caller's document must both outlive its use.
    const json::Value empty = json::Value::object();
    const json::Value& vars = request != nullptr && member(*request, "variables") != nullptr &&
                                      member(*request, "variables")->is_object()
                                  ? *member(*request, "variables")
                                  : empty;
    if (key == "LauncherMe") {
      return FakeReply::data(
          R"({"identity":{"me":{"id":"user-1","username":"ada","name":"Ada L.","picture":null,)"
          R"("badges":["early"],"tags":[],"staff":false,"has_access":true}}})");
    }
    if (key == "Logout") return FakeReply::data(R"({"identity":{"logout":true}})");
    if (key == "RedeemLoginCode") {
      return FakeReply::data(
          R"({"identity":{"redeemLoginCode":{"session_token":"ovl_fake_session","expires_at":"2031-01-01T00:00:00Z",)"
          R"("user":{"id":"user-1","username":"ada"}}}})");
    }
    if (key == "RegisterLauncherSession")
      return FakeReply::data(R"({"identity":{"registerLauncherSession":true}})");
    if (key == "CreateChildSession") {
      int n = 0;
      {
        // Workers can run this at the same time, so the number is taken under the lock. The first
        // token ends in 1, the next in 2, and resetting the scripts does not start the count
        // again.
        std::lock_guard lock(mutex);
        n = ++minted;
      }
      return FakeReply::data(R"({"identity":{"createChildSession":{"token":"ovc_child_)" +
                             std::to_string(n) + R"(","expires_at":"2099-01-01T00:00:00Z"}}})");
    }
    if (key == "ApiKeysList") {
      return FakeReply::data(
          R"({"apiKeys":{"list":[)" +
          key_record("key-1", "build server", R"(["kiv_read"])", "active", "null", "null") + "]}}");
    }
    // Echoes the name, scopes and expiry from the request's variables, so a client sees what it
    // asked for. Missing scopes or expiry come back as null.
    if (key == "ApiKeysCreate") {
      return FakeReply::data(
          R"({"apiKeys":{"create":{"key":"ovk_secret_0123456789abcdef","api_key":)" +
          key_record("key-2", text_member(vars, "name"), json_member(vars, "scopes"), "active",
                     json_member(vars, "expires_at"), "null") +
          "}}}");
    }
    if (key == "ApiKeysRevoke") {
      return FakeReply::data(R"({"apiKeys":{"revoke":)" +
                             key_record(text_member(vars, "id"), "build server", R"(["kiv_read"])",
                                        "revoked", "null", R"("2026-02-01T12:00:00Z")") +
                             "}}");
    }
    if (key == "library") return FakeReply::json("[]");
    if (key == "branches") {
      return FakeReply::json(
          R"([{"branch":"main","build_version":"1.0.0","description":null,"access":"public"}])");
    }
    if (key == "manifest") return FakeReply::json("{}");
    return FakeReply::json(R"({"errors":[{"message":"the fake store knows no such operation"}]})",
                           400);
  }

  void wait_if_held(const std::string& key) {
    std::unique_lock lock(mutex);
    if (!held[key]) return;
    // The count goes up before the notification, so that wait_held sees this request when it
    // wakes. The wait below gives up the mutex, which lets release and other requests proceed.
    ++waiting[key];
    changed.notify_all();
    changed.wait(lock, [&] { return stopping || !held[key]; });
    --waiting[key];
  }

  // The number a request for a key whose bodies are held gets, if they are.
  std::optional<std::size_t> take_held_body(const std::string& key) {
    // The number is the request's place in the vector: 0 for the first, 1 for the second. Entries
    // are not removed, so a number stays valid for let_go and for the waiting body.
    std::lock_guard lock(mutex);
    auto it = bodies.find(key);
    if (it == bodies.end()) return std::nullopt;
    it->second.push_back(false);
    changed.notify_all();
    return it->second.size() - 1;
  }

  // The head at once; the body once the test lets it go.
  void answer_when_let_go(const FakeReply& r, const std::string& key, std::size_t nth,
                          httplib::Response& res) {
    // Only the status, headers, type and body of the reply are used on this path. The delay,
    // stall, trickle, close and endless settings are applied in answer alone.
    res.status = r.status;
    for (const auto& [n, v] : r.headers) res.set_header(n, v);
    // Named with its charset, the type is one the server does not compress: a compressed stream
    // would keep the spaces back.
    const std::string type =
        r.content_type == "application/json" ? "application/json; charset=utf-8" : r.content_type;
    // The server calls this provider after serve has returned, hence the captures by value. It is
    // called repeatedly until it reports done or returns false.
    res.set_chunked_content_provider(
        type, [this, r, key, nth](std::size_t, httplib::DataSink& sink) {
          // Each call waits up to three seconds. If the body has not been let go by then, one
          // space is written and the server calls again. The lock is dropped before writing, so a
          // slow client does not block other threads.
          std::unique_lock lock(mutex);
          const bool go = changed.wait_for(lock, std::chrono::seconds(3),
                                           [&] { return stopping || bodies[key][nth]; });
          if (stopping) return false;
          lock.unlock();
          if (!go) return sink.write(" ", 1);
          if (!r.body.empty() && !sink.write(r.body.data(), r.body.size())) return false;
          sink.done();
          return true;
        });
  }

  void answer(const FakeReply& r, httplib::Response& res) {
    // The head goes out only after the handler returns, so pausing here holds back the whole
    // answer.
    if (r.head_delay.count() > 0) pause(r.head_delay);
    res.status = r.status;
    for (const auto& [n, v] : r.headers) res.set_header(n, v);
    // Endless comes before the shaping options, which are ignored when it applies. With an empty
    // body there is nothing to repeat, and the reply is sent the ordinary way.
    if (r.endless && !r.body.empty()) {
      res.set_chunked_content_provider(r.content_type,
                                       [this, r](std::size_t, httplib::DataSink& sink) {
                                         {
                                           std::lock_guard lock(mutex);
                                           if (stopping) return false;
                                         }
                                         return sink.write(r.body.data(), r.body.size());
                                       });
      return;
    }
    // A stall or close at 0 bytes still counts, because the test is whether the optional holds a
    // value. Setting stall_for or trickle_every alone changes nothing.
    const bool shaped = r.stall_after || r.close_after || r.trickle_bytes > 0;
    if (!shaped || r.body.empty()) {
      res.set_content(r.body, r.content_type);
      return;
    }
    // A body of known length written piece by piece; returning false ends the connection.
    res.set_content_provider(r.body.size(), r.content_type,
                             [this, r](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // Take a 25-byte body with trickle_bytes 4, stall_after 6 and
                               // close_after 10. The pieces are 4, 2 and 4 bytes, with the stall
                               // at offset 6, and at offset 10 the connection ends. The client was
                               // promised 25 bytes and so sees a body cut short.
                               if (r.close_after && offset >= *r.close_after) return false;
                               // Testing for equality works because the piece sizes below are cut
                               // to end exactly at stall_after. Without that cut an offset could
                               // jump past it and the stall would be missed.
                               if (r.stall_after && offset == *r.stall_after) pause(r.stall_for);
                               if (r.trickle_bytes > 0 && offset > 0) pause(r.trickle_every);
                               {
                                 // Checked after the pauses, since stopping is what may have ended
                                 // them early.
                                 std::lock_guard lock(mutex);
                                 if (stopping) return false;
                               }
                               std::size_t piece = r.body.size() - offset;
                               if (r.trickle_bytes > 0) piece = std::min(piece, r.trickle_bytes);
                               if (r.stall_after && offset < *r.stall_after)
                                 piece = std::min(piece, *r.stall_after - offset);
                               if (r.close_after && offset < *r.close_after)
                                 piece = std::min(piece, *r.close_after - offset);
                               return sink.write(r.body.data() + offset, piece);
                             });
  }

  void record(const httplib::Request& req, const std::string& key) {
    RecordedRequest rec{req.method, req.path, req.target, {}, req.body, key};
    for (const auto& [n, v] : req.headers) {
      // Set by the fake's server itself, not sent by the client.
      if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT")
        continue;
      rec.headers.emplace_back(n, v);
    }
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(rec));
    changed.notify_all();
  }

  // The order matters. Recording comes before the hold, so a test can see a request that is still
  // waiting. The reply is chosen after the hold, so one scripted in the meantime is the one used.
  void serve(const httplib::Request& req, httplib::Response& res) {
    std::string key;
    std::optional<json::Value> doc;
    if (req.method == "POST" && req.path == "/graphql") {
      // A body that does not parse leaves the key empty. The request is still recorded, and then
      // gets the 404.
      if (auto parsed = json::parse(req.body)) {
        doc = std::move(*parsed);
        key = text_member(*doc, "operationName");
      }
    } else if (req.method == "GET") {
      key = rest_key(req.path);
    }
    record(req, key);
    wait_if_held(key);
    if (key.empty()) {
      answer(FakeReply::text(404, "not found"), res);
      return;
    }
    std::optional<FakeReply> reply;
    // For game "g1" the key "branches/g1" is tried first, both its queue and its persistent reply,
    // and only then "branches". A persistent reply for the game thus wins over one queued for the
    // whole route.
    if (const std::string game = game_of(req.path); !game.empty())
      reply = scripted(key + "/" + game);
    if (!reply) reply = scripted(key);
    const FakeReply chosen = reply            ? std::move(*reply)
                             : key == "login" ? sign_in_page(req)
                                              : builtin(key, doc ? &*doc : nullptr);
    // The reply is already fixed when the body starts to wait, so scripting the key again does not
    // change it.
    if (const auto nth = take_held_body(key)) return answer_when_let_go(chosen, key, *nth, res);
    answer(chosen, res);
  }

  // Entries take effect one by one, so those before a bad entry stay in force. The error names the
  // key, followed by what from_json found wrong.
  std::string script(std::string_view body) {
    auto doc = json::parse(body);
    if (!doc || !doc->is_object()) return "a script is a JSON object";
    for (std::size_t i = 0; i < doc->size(); ++i) {
      const json::Value& v = (*doc)[i];
      std::string error;
      if (v.is_array()) {
        // An array adds to the replies already queued for the key, while the single object below
        // replaces the persistent one.
        for (const auto& item : v.items()) {
          auto r = FakeReply::from_json(item, &error);
          if (!r) return doc->key(i) + ": " + error;
          std::lock_guard lock(mutex);
          once[doc->key(i)].push_back(std::move(*r));
        }
      } else {
        auto r = FakeReply::from_json(v, &error);
        if (!r) return doc->key(i) + ": " + error;
        std::lock_guard lock(mutex);
        replies[doc->key(i)] = std::move(*r);
      }
    }
    return {};
  }
};

FakeStoreApi::FakeStoreApi(int port) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  // Enough workers that held and delayed requests never starve the others.
  d.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // The control routes are registered ahead of the catch-all patterns because the server takes the
  // first handler that matches. Placed later, they would end up in serve.
  d.server.Get("/__fake/requests", [&d](const httplib::Request&, httplib::Response& res) {
    std::vector<RecordedRequest> copy;
    {
      // Only the copy is made under the lock, so turning a long record into JSON does not hold up
      // other requests.
      std::lock_guard lock(d.mutex);
      copy = d.recorded;
    }
    res.set_content(requests_to_json(copy), "application/json");
  });
  d.server.Post("/__fake/script", [&d](const httplib::Request& req, httplib::Response& res) {
    const std::string error = d.script(req.body);
    res.status = error.empty() ? 204 : 400;
    if (!error.empty()) res.set_content(error, "text/plain");
  });
  d.server.Post("/__fake/reset", [&d](const httplib::Request&, httplib::Response& res) {
    // Clears the records and both kinds of script. Held keys, held bodies and the token count are
    // left as they are.
    std::lock_guard lock(d.mutex);
    d.recorded.clear();
    d.replies.clear();
    d.once.clear();
    res.status = 204;
  });
  auto serve = [&d](const httplib::Request& req, httplib::Response& res) { d.serve(req, res); };
  // These patterns match any path, so unknown routes and methods are recorded too before they get
  // their 404.
  d.server.Get(".*", serve);
  d.server.Post(".*", serve);
  d.server.Put(".*", serve);
  d.server.Patch(".*", serve);
  d.server.Delete(".*", serve);

  // Binding happens before the thread starts, so the port is known, and a failure can be thrown,
  // while nothing is running yet. Both ways of binding give -1 on failure.
  d.port = port == 0 ? d.server.bind_to_any_port("127.0.0.1")
                     : (d.server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (d.port <= 0) throw std::runtime_error("the fake store API could not listen on 127.0.0.1");
  d.thread = std::thread([&d] { d.server.listen_after_bind(); });
  // Waits up to about five seconds, in steps of one millisecond, so that a test can connect as
  // soon as the constructor returns.
  for (int i = 0; i < 5000 && !d.server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The destructor does not run when a constructor throws, so the thread is joined here.
  // Destroying a std::thread that is still joinable would end the program.
  if (!d.server.is_running()) {
    d.server.stop();
    d.thread.join();
    throw std::runtime_error("the fake store API did not start serving");
  }
}

FakeStoreApi::~FakeStoreApi() {
  {
    // The flag is set and announced before the server is stopped, because joining has to wait for
    // handlers that may be held or pausing. Setting it under the mutex keeps a waiter from missing
    // it between its check and its sleep.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeStoreApi::port() const {
  return impl_->port;
}
std::string FakeStoreApi::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeStoreApi::reply(const std::string& key, FakeReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[key] = std::move(reply);
}

void FakeStoreApi::reply_once(const std::string& key, FakeReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->once[key].push_back(std::move(reply));
}

std::string FakeStoreApi::script(std::string_view json_text) {
  return impl_->script(json_text);
}

// Recorded requests and holds are kept; clear_requests and release deal with those.
void FakeStoreApi::reset_replies() {
  std::lock_guard lock(impl_->mutex);
  impl_->replies.clear();
  impl_->once.clear();
}

// Affects requests that reach wait_if_held from now on; one already past that point goes on to its
// answer.
void FakeStoreApi::hold(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  impl_->held[key] = true;
}

void FakeStoreApi::release(const std::string& key) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held[key] = false;
  }
  impl_->changed.notify_all();
}

bool FakeStoreApi::wait_held(const std::string& key, std::size_t count,
                             std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  // Counts the requests waiting at this moment, so those already released no longer add to it.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->waiting[key] >= count; });
}

void FakeStoreApi::hold_bodies(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  // A second call for the same key changes nothing: the numbering goes on and bodies already
  // waiting keep their places. No method ends this mode for a key.
  impl_->bodies.try_emplace(key);
}

std::size_t FakeStoreApi::bodies_held(const std::string& key) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->bodies.find(key);
  return it == impl_->bodies.end() ? 0 : it->second.size();
}

bool FakeStoreApi::let_go(const std::string& key, std::size_t nth) {
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->bodies.find(key);
    // A number not yet handed out is refused rather than remembered. Letting the same body go
    // twice returns true again and has no further effect.
    if (it == impl_->bodies.end() || nth >= it->second.size()) return false;
    it->second[nth] = true;
  }
  impl_->changed.notify_all();
  return true;
}

std::vector<RecordedRequest> FakeStoreApi::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeStoreApi::requests_for(std::string_view key) const {
  std::vector<RecordedRequest> out;
  // The loop runs over the copy that requests() returns, so moving elements out leaves the record
  // itself untouched.
  for (auto& r : requests()) {
    if (r.key == key) out.push_back(std::move(r));
  }
  return out;
}

std::size_t FakeStoreApi::count(std::string_view key) const {
  return requests_for(key).size();
}

bool FakeStoreApi::wait_for(std::string_view key, std::size_t n,
                            std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // Requests recorded before the call count too, so this returns at once if there are already
  // enough. The predicate runs with the mutex held and must read the record directly: count()
  // would try to lock the same mutex again.
  return impl_->changed.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(
               std::count_if(impl_->recorded.begin(), impl_->recorded.end(),
                             [&](const RecordedRequest& r) { return r.key == key; })) >= n;
  });
}

void FakeStoreApi::clear_requests() {
  // Later calls to wait_for and count start again from zero, which lets a test look at one phase
  // at a time.
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

std::string FakeStoreApi::requests_json() const {
  return requests_to_json(requests());
}

}  // namespace orvane::testing
