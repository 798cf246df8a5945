/*
 * Runs an HTTP server inside the test process that takes PUTs, hashes each body as it streams in,
 * and records the result. Server threads run Impl::serve while the test scripts answers and reads
 * the records. One mutex guards the scripts, the stored bodies, the records, the common delay and
 * the in-flight counts. The port and keep_bodies are set before the listening thread starts and
 * only read afterwards, so they need no lock.
 */
#include "fakes/fake_upload_store.hpp"

#include <httplib.h>

#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/header_lookup.hpp"
#include "fakes/listen_backlog.hpp"
#include "platform/hash/sha256.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::testing {

namespace {
std::string hex(const platform::hash::Digest32& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    // The high half comes first: byte 0x2f gives "2f".
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}
}  // namespace

PutAnswer PutAnswer::ok(std::optional<std::string> etag, std::chrono::milliseconds delay) {
  PutAnswer a;
  a.etag = std::move(etag);
  a.delay = delay;
  return a;
}

PutAnswer PutAnswer::fail(int status, std::string body) {
  PutAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

std::optional<std::string> StoredPut::header(std::string_view name) const {
  return find_header(headers, name);
}

struct FakeUploadStore::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  bool keep_bodies = true;
  mutable std::mutex mutex;
  std::map<std::string, std::deque<PutAnswer>> scripts;
  std::map<std::string, std::string> stored;
  std::vector<StoredPut> puts;
  std::chrono::milliseconds delay{0};
  int in_flight = 0;
  int max_in_flight = 0;

  void serve(const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader& content) {
    StoredPut put;
    put.arrived = std::chrono::steady_clock::now();
    put.path = req.path;
    // The query is cut from the raw target, so it stays as the client sent it: "/a?x=1&y=2" gives
    // "x=1&y=2".
    const auto q = req.target.find('?');
    if (q != std::string::npos) put.query = req.target.substr(q + 1);
    for (const auto& [n, v] : req.headers) {
      // httplib adds these four entries itself; leaving them out keeps the record to what the
      // client sent.
      if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT")
        continue;
      put.headers.emplace_back(n, v);
    }
    {
      const std::lock_guard lock(mutex);
      // Counted before the body is read, so an upload still sending is in flight. Two that overlap
      // raise the maximum to 2, and it stays there after both end.
      max_in_flight = std::max(max_in_flight, ++in_flight);
    }
    platform::hash::Sha256 hash;
    // Size and hash grow with every chunk even when bodies are not kept, so a large upload can be
    // checked without holding it in memory.
    content([&](const char* data, std::size_t n) {
      hash.update(std::string_view(data, n));
      put.size += n;
      if (keep_bodies) put.body.append(data, n);
      return true;
    });
    put.sha256 = hex(hash.finalize());
    PutAnswer answer;
    answer.etag = "\"etag-" + put.path + "\"";
    std::chrono::milliseconds hold;
    {
      const std::lock_guard lock(mutex);
      if (auto it = scripts.find(put.path); it != scripts.end() && !it->second.empty()) {
        // The scripted answer replaces the default whole, ETag included, so one made by fail()
        // sends no ETag.
        answer = std::move(it->second.front());
        it->second.pop_front();
      }
      // The longer delay wins, they are not added: 200 ms for the store and 50 ms for the answer
      // hold it 200 ms. The value is taken under the lock so that the sleep can run without it and
      // other uploads go on.
      hold = std::max(delay, answer.delay);
    }
    if (hold.count() > 0) std::this_thread::sleep_for(hold);
    put.status = answer.status;
    put.ended = std::chrono::steady_clock::now();
    {
      const std::lock_guard lock(mutex);
      --in_flight;
      // The body is copied before the next line moves the record away. Both happen before the
      // response is filled in, so a client that has its answer finds its PUT recorded. Records are
      // therefore in order of finishing, not of arrival.
      if (answer.status >= 200 && answer.status <= 299 && keep_bodies) stored[put.path] = put.body;
      puts.push_back(std::move(put));
    }
    res.status = answer.status;
    if (answer.etag) res.set_header("ETag", *answer.etag);
    res.set_content(answer.body, "text/plain");
  }
};

FakeUploadStore::FakeUploadStore(bool keep_bodies) : impl_(std::make_unique<Impl>()) {
  impl_->keep_bodies = keep_bodies;
  // Sixteen workers are also the ceiling of what max_in_flight can reach. The server takes
  // ownership of the pool.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  impl_->server.set_tcp_nodelay(true);
  impl_->server.set_payload_max_length(std::size_t{1} << 40);
  impl_->server.Put(
      ".*", [this](const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& content) { impl_->serve(req, res, content); });
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("the fake upload store could not listen");
  // Must follow the bind, since the search looks for a socket already listening on this port.
  widen_listen_backlog(impl_->port);
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Waits at most 5000 naps of 1 ms, so that requests and the destructor's stop() meet a running
  // server.
  for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeUploadStore::~FakeUploadStore() {
  // Stopping makes listen_after_bind return; without it the join would wait forever.
  impl_->server.stop();
  impl_->thread.join();
}

std::string FakeUploadStore::url(std::string_view path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path_and_query);
}

void FakeUploadStore::script(const std::string& path, std::vector<PutAnswer> answers) {
  const std::lock_guard lock(impl_->mutex);
  // New answers go behind those still queued. The key is compared with the request's path, so it
  // carries no query.
  auto& q = impl_->scripts[path];
  for (auto& a : answers) q.push_back(std::move(a));
}

void FakeUploadStore::delay_all(std::chrono::milliseconds delay) {
  const std::lock_guard lock(impl_->mutex);
  impl_->delay = delay;
}

std::vector<StoredPut> FakeUploadStore::puts() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->puts;
}

int FakeUploadStore::max_in_flight() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->max_in_flight;
}

std::optional<std::string> FakeUploadStore::stored(const std::string& path) const {
  const std::lock_guard lock(impl_->mutex);
  auto it = impl_->stored.find(path);
  // Nothing is found for a path without a 2xx answer or when bodies are not kept; an empty upload
  // gives an empty text instead.
  if (it == impl_->stored.end()) return std::nullopt;
  return it->second;
}

}  // namespace orvane::testing
