/*
 * Starts the fake store as a child program, takes its address from the first line it prints, and
 * afterwards reads and scripts it over HTTP. Every such call makes a fresh client for the /__fake
 * routes, so the object holds just the process and the base URL. The records come back as a
 * snapshot parsed from JSON, and the lookup by key filters a new snapshot.
 */
#include "fakes/fake_store_process.hpp"

#include <httplib.h>

#include <stdexcept>

#include "platform/json/parse.hpp"
#include "platform/json/value.hpp"

namespace orvane::testing {

namespace json = platform::json;

namespace {

httplib::Client control_client(const std::string& base_url) {
  httplib::Client c(base_url);
  c.set_connection_timeout(5, 0);
  c.set_read_timeout(10, 0);
  return c;
}

// A missing member and one that is not a string both give the empty text, so the caller cannot
// tell them apart.
std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

}  // namespace

FakeStoreProcess::FakeStoreProcess(const std::string& program)
    : process_(std::make_unique<BackgroundProcess>(std::vector<std::string>{program})) {
  auto line = process_->first_line();
  // No line at all and a line that is not a loopback URL both end construction here, so base_url_
  // is set on every finished object.
  if (!line || !line->starts_with("http://127.0.0.1:"))
    throw std::runtime_error("the fake store did not start");
  base_url_ = *line;
}

std::vector<RecordedRequest> FakeStoreProcess::requests() const {
  auto client = control_client(base_url_);
  auto r = client.Get("/__fake/requests");
  if (!r || r->status != 200) throw std::runtime_error("the fake store gave no records");
  auto doc = json::parse(r->body);
  if (!doc || !doc->is_array())
    throw std::runtime_error("the fake store's records are no JSON list");
  std::vector<RecordedRequest> out;
  for (const auto& item : doc->items()) {
    RecordedRequest rec{text_of(item, "method"), text_of(item, "path"), text_of(item, "target"), {},
                        text_of(item, "body"),   text_of(item, "key")};
    if (const json::Value* h = item.find("headers"); h != nullptr && h->is_object()) {
      for (std::size_t i = 0; i < h->size(); ++i)
        rec.headers.emplace_back(h->key(i), (*h)[i].as_string());
    }
    out.push_back(std::move(rec));
  }
  return out;
}

std::vector<RecordedRequest> FakeStoreProcess::requests_for(std::string_view key) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.key == key) out.push_back(std::move(r));
  }
  return out;
}

std::string FakeStoreProcess::script(std::string_view json_text) const {
  auto client = control_client(base_url_);
  auto r = client.Post("/__fake/script", std::string(json_text), "application/json");
  // A lost connection is reported as text too, so callers need to check only for the empty string.
  // 204 is the one status taken as success.
  if (!r) return "the fake store did not answer";
  return r->status == 204 ? std::string() : r->body;
}

}  // namespace orvane::testing
