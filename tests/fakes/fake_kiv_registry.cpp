/*
 * Answers GET requests on loopback from queued replies, standing replies or files under a root
 * folder, and keeps a record of what was asked. An httplib worker picks the reply under one mutex,
 * builds the body outside it, records the request and hands the body to httplib, either whole or
 * through a callback that delays, cuts or chunks it. Callbacks run after the handler has returned,
 * so they own what they read and lower the in-flight count when they end. Raw listeners bypass
 * httplib but share the same record. Shutdown sets a flag, wakes the sleepers and only then joins
 * the threads.
 */
#include "fakes/fake_kiv_registry.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/listen_backlog.hpp"
#include "platform/json/serialize.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::testing {

namespace {

// An empty file gives an empty string, while a missing path or a folder gives nullopt;
// serve_entered turns only the latter into a 404.
std::optional<std::string> read_file_at(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A bare TCP listener on 127.0.0.1 answering every request with fixed bytes.
class RawListener {
 public:
  using Record = std::function<void(KivRequest)>;
  RawListener(std::string bytes, Record record)
      : bytes_(std::move(bytes)), record_(std::move(record)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address carries port 0, so the kernel picks a free port and getsockname reads it back.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("the raw listener could not listen");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, because run() reads fd_ and port_ without a lock.
    thread_ = std::thread([this] { run(); });
  }
  ~RawListener() {
    // Set before the socket is shut down: run() takes a failed accept as the end only when it sees
    // this flag, and otherwise tries again.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  // Handles one connection at a time and one request on each, in the order they are accepted.
  void run() {
    while (!stopping_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      std::string head;
      char buf[4096];
      // The blank line may be split between two reads, so the whole head is searched each time. A
      // peer that closes early leaves a partial head, which is still recorded and answered.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      KivRequest r;
      r.host = "127.0.0.1";
      r.port = port_;
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4.
      // With fewer than two spaces the path stays empty.
      const auto sp1 = head.find(' ');
      const auto sp2 = head.find(' ', sp1 + 1);
      if (sp1 != std::string::npos && sp2 != std::string::npos)
        r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
      // `at` stands on the line break before the next header. After "GET / HTTP/1.1" it is 14; "A:
      // b" then runs from 16 to the break at 20, and the next break, at 22, directly follows,
      // which marks the blank line and ends the loop.
      std::size_t at = head.find("\r\n");
      while (at != std::string::npos && at + 2 < head.size()) {
        const auto end = head.find("\r\n", at + 2);
        if (end == std::string::npos || end == at + 2) break;
        const std::string line = head.substr(at + 2, end - at - 2);
        if (auto colon = line.find(':'); colon != std::string::npos) {
          std::string v = line.substr(colon + 1);
          while (!v.empty() && v.front() == ' ') v.erase(0, 1);
          r.headers.emplace_back(line.substr(0, colon), v);
        }
        at = end;
      }
      // The recorded status is read from the scripted bytes: in "HTTP/1.1 302 Found" atoi starts
      // after the first space and stops at the next, giving 302. Bytes without a space are
      // recorded as 0.
      const auto sp = bytes_.find(' ');
      r.status = sp == std::string::npos ? 0 : std::atoi(bytes_.c_str() + sp + 1);
      // Recorded before the answer is written, so a client that has its answer can already be
      // found in requests().
      record_(std::move(r));
      std::size_t off = 0;
      while (off < bytes_.size()) {
        const ssize_t n = ::write(c, bytes_.data() + off, bytes_.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }

  std::string bytes_;
  Record record_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

KivReply KivReply::redirect(std::string location, int status) {
  KivReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  // An empty body is not the same as none: without it serve_entered would send the file stored
  // under the path.
  r.body = "";
  return r;
}

KivReply KivReply::status_with(int status, std::string body) {
  KivReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/plain";
  return r;
}

KivReply KivReply::account_not_registered() {
  KivReply r = status_with(403, R"({"error":"account_not_registered"})");
  r.content_type = "application/json";
  return r;
}

// Of repeated headers the first one counts; nullopt means absent, which differs from a header with
// an empty value.
std::optional<std::string> KivRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (platform::text::iequals_ascii(k, name)) return v;
  }
  return std::nullopt;
}

// Headers are written in their stored order, so one that was sent twice appears as a repeated key
// in the object.
std::string KivRequest::json_line() const {
  std::string out = "{\"host\":";
  platform::json::append_quoted(out, host);
  out += ",\"port\":" + std::to_string(port) + ",\"path\":";
  platform::json::append_quoted(out, path);
  out += ",\"status\":" + std::to_string(status) + ",\"headers\":{";
  bool first = true;
  for (const auto& [k, v] : headers) {
    if (!first) out += ',';
    first = false;
    platform::json::append_quoted(out, k);
    out += ':';
    platform::json::append_quoted(out, v);
  }
  out += "}}";
  return out;
}

// Folds the bytes into 64 bits, with overflow wrapping, so equal bodies get equal tags. The quotes
// belong to the tag, and If-None-Match is compared with them included.
std::string FakeKivRegistry::etag_of(std::string_view body) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : body) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "\"%016llx\"", static_cast<unsigned long long>(h));
  return buf;
}

struct FakeKivRegistry::Impl {
  std::filesystem::path root;
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<RawListener>> raw;
  int port = 0;

  // Guards the fields below it. root and port are set before the server threads that use them
  // start, so those are read without it.
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  // A path's queue stays in the map once used up; an empty one counts as no script.
  std::map<std::string, std::deque<KivReply>> once;
  std::map<std::string, KivReply> persistent;
  std::map<std::string, std::optional<std::string>> auth_rotation;  // path → first Authorization
  std::vector<KivRequest> recorded;
  int in_flight = 0;
  int peak = 0;
  std::optional<std::filesystem::path> log_file;

  // Sleeps without holding the mutex and returns early on shutdown, at once if `stopping` was set
  // before the wait.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, d, [&] { return stopping; });
  }

  // Takes the mutex itself, so it must not be called with it held. The file line and the vector
  // entry are added under one lock and so keep the same order; the stream closes before the lock
  // is released, which leaves a complete line on disk.
  void record(KivRequest r) {
    const std::lock_guard lock(mutex);
    if (log_file) {
      std::ofstream out(*log_file, std::ios::app);
      out << r.json_line() << '\n';
    }
    recorded.push_back(std::move(r));
  }

  void enter() {
    const std::lock_guard lock(mutex);
    peak = std::max(peak, ++in_flight);
  }
  // Must run once for each enter(): directly for plain replies, and from httplib's end-of-body
  // callback for streamed ones.
  void leave() {
    const std::lock_guard lock(mutex);
    --in_flight;
  }

  // Archives too large to hold are sent from disk as they are read, without an ETag; httplib
  // answers their ranges.
  bool stream_large_file(const std::filesystem::path& file, KivRequest& rec,
                         httplib::Response& res) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // The limit is 64 MiB. Returning false here leaves the record and the response untouched, so
    // the caller can go on as for a small or missing file.
    if (ec || size < (std::uintmax_t{64} << 20)) return false;
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (!*in) return false;
    rec.status = rec.header("Range") ? 206 : 200;
    record(rec);
    res.status = rec.status;
    // The callback outlives this call and therefore shares ownership of the open stream. It sends
    // at most 1 MiB a turn and seeks each time, as a range may start anywhere.
    res.set_content_provider(
        size, "application/zip",
        [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          static thread_local std::vector<char> buffer(1 << 20);
          in->seekg(static_cast<std::streamoff>(offset));
          const auto n = std::min(length, buffer.size());
          in->read(buffer.data(), static_cast<std::streamsize>(n));
          return in->gcount() > 0 &&
                 sink.write(buffer.data(), static_cast<std::size_t>(in->gcount()));
        },
        [this](bool) { leave(); });
    return true;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    enter();
    serve_entered(req, res);
  }

  void serve_entered(const httplib::Request& req, httplib::Response& res) {
    KivRequest rec;
    rec.host = req.local_addr;
    rec.port = req.local_port;
    rec.path = req.path;
    for (const auto& [n, v] : req.headers) {
      // httplib adds these entries for the socket's addresses; the client did not send them.
      if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT")
        continue;
      rec.headers.emplace_back(n, v);
    }
    KivReply reply;
    bool scripted = false;
    {
      std::unique_lock lock(mutex);
      // A queued reply goes before the standing one and is used up by this request, even if the
      // authorization check below replaces it with a 401.
      if (auto it = once.find(req.path); it != once.end() && !it->second.empty()) {
        reply = std::move(it->second.front());
        it->second.pop_front();
        scripted = true;
      } else if (auto p = persistent.find(req.path); p != persistent.end()) {
        reply = p->second;
        scripted = true;
      }
      if (auto a = auth_rotation.find(req.path); a != auth_rotation.end()) {
        const auto sent = rec.header("Authorization");
        // The first request fixes the value to move away from: "Bearer a" gets 401, again "Bearer
        // a" gets 401, "Bearer b" passes. If the first had no header, the stored value is empty
        // and later requests without one still fail.
        if (!a->second) a->second = sent.value_or("");
        if (!sent || *sent == *a->second) {
          reply = KivReply::status_with(401, "sign in again");
          scripted = true;
        }
      }
    }
    std::string body;
    int status = reply.status;
    // relative_path drops the leading slash; joining root with an absolute "/a.json" would discard
    // root.
    const auto file = root / std::filesystem::path(req.path).relative_path();
    if (!scripted && stream_large_file(file, rec, res)) return;
    if (reply.body) {
      body = *reply.body;
    } else if (!reply.generated_size && !scripted) {
      auto stored = read_file_at(root / std::filesystem::path(req.path).relative_path());
      if (!stored) {
        status = 404;
        body = "no such listing";
      } else {
        const std::string etag = etag_of(*stored);
        reply.headers.emplace_back("ETag", etag);
        // A whole-string comparison, so a list of tags does not match, nor does an absent header.
        if (rec.header("If-None-Match") == etag) {
          status = 304;
        } else {
          body = std::move(*stored);
        }
      }
    } else if (!reply.generated_size) {
      // A scripted reply without a body sends the file with no ETag or 304 handling; if the file
      // is missing the body is empty and the scripted status stands.
      auto stored = read_file_at(root / std::filesystem::path(req.path).relative_path());
      body = stored.value_or("");
    }
    // httplib cuts the body to a requested range by itself; a server that ignores ranges must
    // not, and one that honours them answers 206.
    if (reply.ignore_range) const_cast<httplib::Request&>(req).ranges.clear();
    // Comes after the ranges may have been cleared, so ignore_range keeps its 200. Other statuses,
    // such as 304 or a scripted 401, stay as they are.
    if (status == 200 && !req.ranges.empty()) status = 206;
    rec.status = status;
    record(rec);

    res.status = status;
    for (const auto& [n, v] : reply.headers) res.set_header(n, v);
    const bool shaped = reply.generated_size || reply.cut_after ||
                        reply.stall_after_head.count() > 0 || reply.piece_pause.count() > 0 ||
                        reply.chunked;
    if (!shaped) {
      if (status != 304) res.set_content(std::move(body), reply.content_type.c_str());
      leave();
      return;
    }
    auto shared = std::make_shared<std::string>(std::move(body));
    // cut_after does not lower this size: a 100-byte body cut at 40 still announces 100, so the
    // client can tell that it was cut short.
    const std::size_t size = reply.generated_size.value_or(shared->size());
    // Writes the next piece at `offset` and gives its length; 0 ends the body.
    auto piece_at = [this, reply, shared, size](std::size_t offset,
                                                httplib::DataSink& sink) -> std::size_t {
      // Only a body sent from its first byte stalls; a range that begins later does not.
      if (offset == 0 && reply.stall_after_head.count() > 0) pause(reply.stall_after_head);
      if (reply.piece_pause.count() > 0) pause(reply.piece_pause);
      {
        // Checked after the pauses, which shutdown cuts short, so that the body ends here instead
        // of going on.
        const std::lock_guard lock(mutex);
        if (stopping) return 0;
      }
      if (reply.cut_after && offset >= *reply.cut_after) return 0;
      // The lower bound of 1 keeps a piece_size of 0 from looking like the end of the body. With
      // 100 bytes, pieces of 30 and a cut at 40, the pieces are 30 and 10, then 0.
      std::size_t piece = std::min<std::size_t>(
          size - offset, std::clamp<std::size_t>(reply.piece_size, 1, 1 << 20));
      if (reply.cut_after) piece = std::min(piece, *reply.cut_after - offset);
      // As long as the largest piece allowed above, so a generated body can be sent from its start
      // at every offset.
      static const std::string filler(1 << 20, ' ');
      const char* from = reply.generated_size ? filler.data() : shared->data() + offset;
      return sink.write(from, piece) ? piece : 0;
    };
    auto done = [this](bool) { leave(); };
    if (reply.chunked) {
      // Counts the bytes sent across calls; it is shared because httplib stores a copy of the
      // callback.
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(
          reply.content_type.c_str(),
          [piece_at, sent, size](std::size_t, httplib::DataSink& sink) {
            // Only a complete body gets the closing chunk from done(). A cut one returns false
            // instead, and the client sees the stream break off.
            if (*sent >= size) {
              sink.done();
              return true;
            }
            const std::size_t n = piece_at(*sent, sink);
            *sent += n;
            return n != 0;
          },
          done);
      return;
    }
    res.set_content_provider(
        size, reply.content_type.c_str(),
        [piece_at](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          return piece_at(offset, sink) != 0;
        },
        done);
  }

  void listen(const std::string& address) {
    auto server = std::make_unique<httplib::Server>();
    // A worker stays with its connection through pauses and keep-alive, so the pool size limits
    // how many connections are served at once. httplib takes ownership of the pool.
    server->new_task_queue = [] { return new httplib::ThreadPool(96); };
    server->set_tcp_nodelay(true);
    server->set_keep_alive_timeout(5);
    server->Get(".*",
                [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    // With port 0 the first address picks a free port and stores it, so the addresses that follow
    // bind the same number.
    if (port == 0) {
      port = server->bind_to_any_port(address);
    } else if (!server->bind_to_port(address, port)) {
      throw std::runtime_error("the fake package repository could not listen on " + address);
    }
    if (port <= 0) throw std::runtime_error("the fake package repository could not listen");
    widen_listen_backlog(port);
    httplib::Server* s = server.get();
    // Stored before its thread starts, so the constructor's cleanup can stop it if a later step
    // throws. The pointer `s` stays valid when the vector grows.
    servers.push_back(std::move(server));
    threads.emplace_back([s] { s->listen_after_bind(); });
    // Waits about 5 seconds at least before giving up, in steps of 1 ms.
    for (int i = 0; i < 5000 && !s->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!s->is_running()) throw std::runtime_error("the fake package repository did not start");
  }
};

FakeKivRegistry::FakeKivRegistry(std::filesystem::path root, int port,
                                 std::vector<std::string> also_on)
    : impl_(std::make_unique<Impl>()) {
  impl_->root = std::move(root);
  impl_->port = port;
  try {
    impl_->listen("127.0.0.1");
    for (const auto& a : also_on) impl_->listen(a);
  } catch (...) {
    // The destructor does not run when the constructor throws, and destroying a thread that was
    // not joined would end the program.
    for (auto& s : impl_->servers) s->stop();
    for (auto& t : impl_->threads) t.join();
    throw;
  }
}

FakeKivRegistry::~FakeKivRegistry() {
  {
    // The flag and the wake-up come before the joins; otherwise a worker in a long pause would
    // hold up destruction until its time ran out.
    const std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  for (auto& s : impl_->servers) s->stop();
  for (auto& t : impl_->threads) t.join();
  // Joins the raw listeners while the mutex and the record they use still exist, as `raw` would
  // otherwise be destroyed after both. The mutex must not be held here, since a listener may be
  // waiting for it in record().
  impl_->raw.clear();
}

int FakeKivRegistry::port() const {
  return impl_->port;
}
std::string FakeKivRegistry::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}
// Nothing is put between the two parts, so the path must bring its own leading slash.
std::string FakeKivRegistry::url(std::string_view path) const {
  return base_url() + std::string(path);
}
const std::filesystem::path& FakeKivRegistry::root() const {
  return impl_->root;
}

// Adds to what is still queued for the path, whereas always() replaces the earlier reply.
void FakeKivRegistry::script(const std::string& path, std::vector<KivReply> replies) {
  const std::lock_guard lock(impl_->mutex);
  auto& q = impl_->once[path];
  for (auto& r : replies) q.push_back(std::move(r));
}

void FakeKivRegistry::always(const std::string& path, KivReply reply) {
  const std::lock_guard lock(impl_->mutex);
  impl_->persistent[path] = std::move(reply);
}

// Calling it again forgets the value seen, so the next request gets a 401 whatever it sends.
void FakeKivRegistry::unauthorized_until_authorization_changes(const std::string& path) {
  const std::lock_guard lock(impl_->mutex);
  impl_->auth_rotation[path] = std::nullopt;
}

// Returns paths to plain file serving; the record, the log file and the raw listeners stay.
void FakeKivRegistry::mend_all() {
  const std::lock_guard lock(impl_->mutex);
  impl_->once.clear();
  impl_->persistent.clear();
  impl_->auth_rotation.clear();
}

// Raw requests join the common record but do not count in peak_in_flight. The listener runs until
// the registry is destroyed.
std::string FakeKivRegistry::serve_raw(std::string bytes) {
  auto l = std::make_unique<RawListener>(std::move(bytes),
                                         [this](KivRequest r) { impl_->record(std::move(r)); });
  const int p = l->port();
  const std::lock_guard lock(impl_->mutex);
  impl_->raw.push_back(std::move(l));
  return "http://127.0.0.1:" + std::to_string(p);
}

// Takes effect with the next request; those already recorded are not written out.
void FakeKivRegistry::log_to(const std::filesystem::path& file) {
  const std::lock_guard lock(impl_->mutex);
  impl_->log_file = file;
}

std::vector<KivRequest> FakeKivRegistry::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

void FakeKivRegistry::clear_requests() {
  const std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
  // Starts again from the answers still under way: with 3 in flight the new peak is 3, not 0.
  impl_->peak = impl_->in_flight;
}

int FakeKivRegistry::peak_in_flight() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->peak;
}

}  // namespace orvane::testing
