/*
 * Starts the fake realtime API as a child Python process and drives it from a test over HTTP. The
 * constructor reads two port numbers from the child's first output line: the socket port goes into
 * base_url(), and the control port serves the scripting and reading methods. Those methods go
 * through control(), which opens a new client per call and throws when the route fails. The
 * reading methods fetch /log afresh and pick out one part of it, so they show the child's state at
 * that moment and keep no copy here.
 */
#include "fakes/fake_pellix_realtime.hpp"

#include <httplib.h>

#include <sstream>
#include <stdexcept>

#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"

namespace orvane::testing {

namespace json = platform::json;

FakePellixRealtime::FakePellixRealtime(const std::string& program, const std::string& cert,
                                       const std::string& key) {
  // Debian's Python modules are seen by its own interpreter only.
  std::vector<std::string> argv{"/usr/bin/python3", program};
  // An empty `cert` leaves the child on plain TCP, and `key` is then ignored.
  if (!cert.empty()) argv.insert(argv.end(), {"--tls", cert, key});
  process_ = std::make_unique<BackgroundProcess>(argv);
  auto line = process_->first_line();
  if (!line) throw std::runtime_error("the fake realtime endpoint did not start");
  std::istringstream ports(*line);
  ports >> socket_port_ >> control_port_;
  // Both ports start at 0 and a failed extraction leaves 0 behind, so a line such as "4001" or
  // "error" is caught here and not at the first request.
  if (socket_port_ == 0 || control_port_ == 0)
    throw std::runtime_error("the fake realtime endpoint gave no ports");
}

std::string FakePellixRealtime::base_url() const {
  return "http://127.0.0.1:" + std::to_string(socket_port_);
}

// "/log" is fetched with GET and its `body` is ignored; other routes are POSTs of JSON. A failed
// connection, a timeout and a status other than 200 all throw, so callers need no error check of
// their own.
std::string FakePellixRealtime::control(std::string_view route, std::string_view body) const {
  httplib::Client client("127.0.0.1", control_port_);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(10, 0);
  auto r = route == "/log" ? client.Get("/log")
                           : client.Post(std::string(route), std::string(body), "application/json");
  if (!r || r->status != 200)
    throw std::runtime_error("the fake realtime endpoint's control route failed");
  return r->body;
}

void FakePellixRealtime::script(std::string_view json_text) const {
  control("/script", json_text);
}

std::vector<RealtimeConnection> FakePellixRealtime::connections() const {
  auto parsed = json::parse(control("/log", ""));
  std::vector<RealtimeConnection> out;
  // A log that is not JSON gives an empty list, the same result as no connections at all.
  if (!parsed) return out;
  for (const auto& c : parsed->find("connections")->items()) {
    RealtimeConnection r{c.find("protocol")->as_string(),
                         c.find("user_agent")->as_string(),
                         c.find("authorization")->as_string(),
                         {},
                         c.find("open")->as_bool()};
    for (const auto& f : c.find("frames")->items()) r.frames.push_back(f.as_string());
    // The code is optional in the log; without a number there, close_code keeps its default of 0.
    if (const auto* code = c.find("close_code"); code != nullptr && code->is_number())
      r.close_code = static_cast<int>(code->as_int());
    out.push_back(std::move(r));
  }
  return out;
}

// The body is parsed first so that it is nested as JSON and not as a quoted string; text that does
// not parse throws before anything is sent.
void FakePellixRealtime::reply(std::string_view operation, std::string_view body_json,
                               std::string_view after) const {
  auto reply = json::parse(body_json);
  if (!reply) throw std::runtime_error("a reply of the fake Pellix API is JSON");
  json::Value body = json::Value::object();
  body.set("operation", std::string(operation));
  body.set("reply", std::move(*reply));
  if (!after.empty()) body.set("after", std::string(after));
  control("/reply", json::to_compact(body));
}

std::vector<PellixRequest> FakePellixRealtime::requests() const {
  auto parsed = json::parse(control("/log", ""));
  std::vector<PellixRequest> out;
  if (!parsed) return out;
  for (const auto& r : parsed->find("requests")->items()) {
    out.push_back({r.find("operation")->as_string(), r.find("authorization")->as_string(),
                   json::to_compact(*r.find("variables"))});
  }
  return out;
}

// Keeps the order of arrival. The list from requests() is a temporary that lives for the whole
// loop, so moving elements out of it is fine.
std::vector<PellixRequest> FakePellixRealtime::requests_for(std::string_view operation) const {
  std::vector<PellixRequest> out;
  for (auto& r : requests()) {
    if (r.operation == operation) out.push_back(std::move(r));
  }
  return out;
}

void FakePellixRealtime::send(std::string_view text) const {
  json::Value body = json::Value::object();
  body.set("text", std::string(text));
  control("/send", json::to_compact(body));
}

void FakePellixRealtime::close(int code, std::string_view reason) const {
  json::Value body = json::Value::object();
  body.set("code", code);
  body.set("reason", std::string(reason));
  control("/close", json::to_compact(body));
}

void FakePellixRealtime::drop() const {
  control("/drop", "{}");
}

void FakePellixRealtime::flood(std::size_t frame_bytes, std::size_t frames) const {
  json::Value body = json::Value::object();
  body.set("frame", static_cast<std::uint64_t>(frame_bytes));
  body.set("frames", static_cast<std::uint64_t>(frames));
  control("/flood", json::to_compact(body));
}

void FakePellixRealtime::flood_text(std::string_view text, std::size_t count) const {
  json::Value body = json::Value::object();
  body.set("text", std::string(text));
  body.set("count", static_cast<std::uint64_t>(count));
  control("/flood_text", json::to_compact(body));
}

void FakePellixRealtime::ping_flood(std::string_view kind, std::size_t payload_bytes,
                                    std::size_t count) const {
  json::Value body = json::Value::object();
  body.set("kind", std::string(kind));
  body.set("payload", static_cast<std::uint64_t>(payload_bytes));
  body.set("count", static_cast<std::uint64_t>(count));
  control("/ping_flood", json::to_compact(body));
}

void FakePellixRealtime::read() const {
  control("/read", "{}");
}

// A log that does not parse, or one without a numeric "floods", counts as not flooding. A loop
// that waits for the flood to end therefore also ends in those cases.
bool FakePellixRealtime::flooding() const {
  auto parsed = json::parse(control("/log", ""));
  const json::Value* floods = parsed ? parsed->find("floods") : nullptr;
  return floods != nullptr && floods->is_number() && floods->as_int() > 0;
}

}  // namespace orvane::testing
