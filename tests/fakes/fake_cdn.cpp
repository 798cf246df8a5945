/*
 * Serves a folder over HTTP on a loopback port and bends the answers as a test scripts them. Each
 * request goes through serve(): under one mutex it is counted, checked, given its reply, recorded
 * and perhaps held back; then, with the mutex free, it sleeps out its delays, and stream_object()
 * or answer() sets up the body. settle() closes the record and lowers the count. The test's calls
 * change the same state under the same mutex and wake waiting requests through `changed`. Bodies
 * are sent by callbacks that run after serve() has returned, so they own or share what they read.
 */
#include "fakes/fake_cdn.hpp"

#include "fakes/listen_backlog.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvane::testing {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Read in one piece: the fake stands for a CDN on another machine, so serving should cost this
// one little beside the client it serves.
std::optional<std::string> read_object(const std::filesystem::path& p) {
  // Opened at the end, so that tellg() gives the size before anything is read.
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  // A file that yields fewer bytes than its size counts as unreadable, and serve() answers it like
  // a missing one.
  if (!in.read(out.data(), size)) return std::nullopt;
  return out;
}

}  // namespace

CdnReply CdnReply::status_only(int status) {
  CdnReply r;
  r.status = status;
  // Having a body keeps serve() from looking up the stored object, even when the status is 200.
  r.body = "fake cdn says " + std::to_string(status);
  return r;
}

CdnReply CdnReply::retry_after(int status, std::string value) {
  CdnReply r = status_only(status);
  r.headers.emplace_back("Retry-After", std::move(value));
  return r;
}

CdnReply CdnReply::cut_after(std::size_t bytes) {
  CdnReply r;
  // The body stays unset, so the stored object is sent with its full length announced, and the
  // client can tell that it was cut.
  r.close_after = bytes;
  return r;
}

CdnReply CdnReply::stall(std::size_t after, std::chrono::milliseconds stall_for) {
  CdnReply r;
  r.stall_after = after;
  r.stall_for = stall_for;
  return r;
}

CdnReply CdnReply::corrupted() {
  CdnReply r;
  r.corrupt = true;
  return r;
}

CdnReply CdnReply::with_body(std::string body) {
  CdnReply r;
  r.body = std::move(body);
  return r;
}

CdnReply CdnReply::padded(std::uint64_t extra_bytes) {
  CdnReply r;
  r.padding = extra_bytes;
  return r;
}

CdnReply CdnReply::without_end() {
  CdnReply r;
  r.endless = true;
  return r;
}

CdnReply CdnReply::without_length(std::size_t piece) {
  CdnReply r;
  r.chunked = piece;
  return r;
}

CdnReply CdnReply::redirect(int status, std::string location) {
  CdnReply r = status_only(status);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

std::optional<std::string> CdnRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // Names match without regard to case, and the first match wins when a header is repeated.
    if (iequal(n, name)) return v;
  }
  return std::nullopt;
}

struct FakeCdn::Impl {
  std::filesystem::path root;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  // Told of arrivals, finished answers and every change that may let a request go on. Mutable, as
  // is the mutex, so that the const waiting methods can use it.
  mutable std::condition_variable changed;
  // Told only when the fake stops: the requests that sleep out a latency or a stall wait on it,
  // so that the traffic of the others does not wake each of them, which made a loaded machine
  // answer late.
  std::condition_variable stopped;
  bool stopping = false;
  std::vector<std::pair<std::string, std::string>> required_headers;
  std::vector<std::pair<std::string, std::string>> required_query;
  std::chrono::milliseconds latency{0};
  std::map<std::string, std::deque<CdnReply>> once;
  std::map<std::string, CdnReply> persistent;
  // Object requests still let through before the others wait; none means that nothing is held,
  // while 0 means that the next one waits.
  std::optional<std::size_t> hold_budget;
  bool holding = false;
  bool gate_shut = false;
  std::uint64_t tickets = 0;  // given to requests at the gate, in order of arrival
  std::uint64_t passed = 0;   // tickets below this have been let through
  // Requests inside the gate's wait, which for a moment includes those let through but not yet
  // awake.
  std::size_t at_gate = 0;
  // Statuses given by pass(), by ticket; the request that holds the ticket takes its entry out.
  std::map<std::uint64_t, int> gate_status;
  // Raised on arrival in serve() and lowered in settle(), so it does not cover the sending of the
  // body.
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;
  std::vector<CdnRequest> recorded;
  std::uint64_t generation = 0;  // changes with clear(), so late answers find their record gone

  // Sleeps, but wakes when the fake stops.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // Takes the mutex itself, so the caller must not hold it. The predicate also ends the pause at
    // once when the fake was stopped before the wait began.
    stopped.wait_for(lock, d, [&] { return stopping; });
  }

  // The caller holds the mutex. Queued replies go first and are used up, then the lasting one,
  // then the default, which is the stored object: with two scripted replies and an always() one,
  // the third request gets the latter.
  CdnReply reply_for(const std::string& path) {
    if (auto it = once.find(path); it != once.end() && !it->second.empty()) {
      CdnReply r = std::move(it->second.front());
      it->second.pop_front();
      return r;
    }
    if (auto it = persistent.find(path); it != persistent.end()) return it->second;
    return CdnReply{};
  }

  void answer(const CdnReply& r, std::string body, httplib::Response& res) {
    res.status = r.status;
    for (const auto& [n, v] : r.headers) res.set_header(n, v);
    // The first shape that applies wins: filler, then chunked, then a cut or a stall. A reply with
    // both padding and `chunked` is therefore sent with a length.
    if (r.padding != 0 || r.endless) {
      // Filler from a small block, so that the fake holds no more than the object itself.
      auto shared = std::make_shared<std::string>(std::move(body));
      auto filler = std::make_shared<std::string>(std::size_t{64} << 10, 'x');
      // With an object of 100 bytes and a padding of 100000 the total is 100100: the writes are
      // 100 bytes, then 65536 of filler, then the 34464 left at offset 65636.
      const std::uint64_t total = shared->size() + r.padding;
      auto write = [this, shared, filler, total, endless = r.endless](std::size_t offset,
                                                                     httplib::DataSink& sink) {
        {
          // Held for the check alone, since the write below may block on a slow client and would
          // stop every other request.
          const std::lock_guard lock(mutex);
          if (stopping) return false;
        }
        if (offset < shared->size())
          return sink.write(shared->data() + offset, shared->size() - offset);
        const std::uint64_t left = endless ? filler->size() : total - offset;
        return sink.write(filler->data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, filler->size())));
      };
      if (r.endless) {
        res.set_chunked_content_provider(
            "application/octet-stream",
            [write](std::size_t offset, httplib::DataSink& sink) { return write(offset, sink); });
        return;
      }
      res.set_content_provider(static_cast<std::size_t>(total), "application/octet-stream",
                               [write](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return write(offset, sink);
                               });
      return;
    }
    if (r.chunked) {
      auto shared = std::make_shared<std::string>(std::move(body));
      res.set_chunked_content_provider(
          "application/octet-stream",
          [shared, piece = *r.chunked](std::size_t offset, httplib::DataSink& sink) {
            // A chunked body has no length, so done() is what ends it. With pieces of 4096, a body
            // of 10000 bytes goes out as 4096, 4096 and 1808, and an empty one ends at once.
            if (offset >= shared->size()) {
              sink.done();
              return true;
            }
            return sink.write(shared->data() + offset, std::min(piece, shared->size() - offset));
          });
      return;
    }
    const bool shaped = r.close_after || r.stall_after;
    if (!shaped) {
      res.set_content(std::move(body), "application/octet-stream");
      return;
    }
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(
        shared->size(), "application/octet-stream",
        [this, r, shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // Returning false makes httplib give up the answer and close the connection short of the
          // announced length. A limit at or past the body's end cuts nothing.
          if (r.close_after && offset >= *r.close_after) return false;
          // Equality is enough because the piece before was clipped to end exactly here.
          if (r.stall_after && offset == *r.stall_after) pause(r.stall_for);
          {
            // Looked at after the pause, which may have ended early because the fake is stopping.
            const std::lock_guard lock(mutex);
            if (stopping) return false;
          }
          std::size_t piece = shared->size() - offset;
          // Both limits can act on one body: with 1000 bytes, a stall after 300 and a cut after
          // 500, it sends 300, pauses, sends 200 and closes.
          if (r.stall_after && offset < *r.stall_after) piece = std::min(piece, *r.stall_after - offset);
          if (r.close_after && offset < *r.close_after) piece = std::min(piece, *r.close_after - offset);
          return sink.write(shared->data() + offset, piece);
        });
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    CdnRequest rec;
    rec.path = req.path;
    // Taken from the raw target, so the recorded query keeps its percent-encoding.
    const auto q = req.target.find('?');
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [n, v] : req.headers) {
      // httplib adds these to the headers itself; the client did not send them.
      if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT")
        continue;
      rec.headers.emplace_back(n, v);
    }
    rec.at = std::chrono::steady_clock::now();
    rec.remote_port = req.remote_port;
    const bool manifest = req.path.starts_with("/manifests/");
    CdnReply reply;
    std::size_t index = 0;
    std::uint64_t gen = 0;
    std::chrono::milliseconds wait{0};
    bool refused = false;
    {
      // One lock from the count to the record, so that the number in flight, the chosen reply and
      // the place in `recorded` belong to the same moment of arrival.
      std::unique_lock lock(mutex);
      rec.in_flight = ++in_flight;
      max_in_flight = std::max(max_in_flight, in_flight);
      if (manifest) {
        for (const auto& [name, value] : required_query) {
          bool found = false;
          for (const auto& [k, v] : req.params) found = found || (k == name && v == value);
          refused = refused || !found;
        }
      } else {
        for (const auto& [name, value] : required_headers) {
          // A missing header gives an empty optional, which is unequal to every value, so it is
          // refused too.
          refused = refused || rec.header(name) != value;
        }
      }
      // Taken even when the request is refused, so a refused request uses up a scripted reply.
      reply = reply_for(req.path);
      wait = manifest ? std::chrono::milliseconds(0) : latency;
      // Index and generation together find the record again in settle(), unless clear() has
      // emptied the list by then.
      index = recorded.size();
      gen = generation;
      recorded.push_back(rec);
      changed.notify_all();
      // After hold_after(2) the budget goes 2, 1, 0 and the third object request waits here. It is
      // already recorded and in flight, so a test can wait for its arrival first.
      if (!manifest && hold_budget) {
        if (*hold_budget > 0) {
          --*hold_budget;
        } else {
          changed.wait(lock, [&] { return stopping || !holding; });
        }
      }
      if (!manifest && gate_shut) {
        // Numbered on reaching the gate, so a request held above gets its ticket only after
        // release(). A ticket is through once `passed` is greater than it.
        const std::uint64_t ticket = tickets++;
        ++at_gate;
        changed.notify_all();
        changed.wait(lock, [&] { return stopping || ticket < passed; });
        --at_gate;
        if (auto it = gate_status.find(ticket); it != gate_status.end()) {
          // Replaces the whole reply, with its headers, body and head delay; a refusal still wins
          // over it below.
          reply = CdnReply::status_only(it->second);
          gate_status.erase(it);
        }
      }
    }
    // Outside the lock, because pause() takes it. The two delays add up, and the request counts as
    // in flight through both.
    if (wait.count() > 0) pause(wait);
    if (reply.head_delay.count() > 0) pause(reply.head_delay);
    std::string body;
    int status = reply.status;
    // A refusal comes first, then a scripted body, then the stored object, which only a 2xx status
    // looks up; other statuses without a body go out empty.
    if (refused) {
      status = 403;
      body = "missing the required header or signature";
    } else if (reply.body) {
      body = *reply.body;
    } else if (status >= 200 && status <= 299) {
      std::error_code ec;
      // Without its leading slash, since appending an absolute path would replace the root instead
      // of extending it.
      const auto file = root / std::filesystem::path(req.path).relative_path();
      // False falls through to the slower path below, which turns a missing object into a 404.
      if (plain(reply) && stream_object(file, status, reply, res)) {
        settle(gen, index, status);
        return;
      }
      auto stored = std::filesystem::is_regular_file(file, ec) ? read_object(file) : std::nullopt;
      if (!stored) {
        status = 404;
        body = "no such object";
      } else {
        body = std::move(*stored);
        // Flips the lowest bit of the middle byte (byte 500 of 1000), so the length stays right
        // and only the content is wrong.
        if (reply.corrupt && !body.empty()) body[body.size() / 2] ^= 0x01;
      }
    }
    CdnReply shaped = reply;
    shaped.status = status;
    if (refused) shaped.headers.clear();
    answer(shaped, std::move(body), res);
    settle(gen, index, status);
  }

  void settle(std::uint64_t gen, std::size_t index, int status) {
    // Read before the lock, so that waiting for the mutex does not make the answer look later.
    const auto answered = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex);
    // After clear() the index may point at another request's record or past the end, so it is
    // dropped; the count is lowered all the same, since the request was still in it.
    if (gen == generation) {
      recorded[index].status = status;
      recorded[index].answered = answered;
    }
    --in_flight;
    changed.notify_all();
  }

  // Status, headers and head delay do not matter here: stream_object() or serve() applies them
  // without touching the body.
  static bool plain(const CdnReply& r) {
    return !r.body && !r.corrupt && !r.close_after && !r.stall_after && r.padding == 0 &&
           !r.endless && !r.chunked;
  }

  // A stored object as it is, read in pieces into a buffer each serving thread keeps: a buffer
  // of the object's size for every request would cost the fake a page fault per page of it,
  // more than the client spends on the same bytes. False when there is no such object.
  static bool stream_object(const std::filesystem::path& file, int status, const CdnReply& r,
                            httplib::Response& res) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A directory opens too, so the type is checked; the descriptor is closed here because no
    // releaser owns it yet.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return false;
    }
    res.status = status;
    for (const auto& [n, v] : r.headers) res.set_header(n, v);
    // The body is read after this function returns, so the descriptor stays open until the
    // releaser, the last argument, closes it.
    res.set_content_provider(
        static_cast<std::size_t>(st.st_size), "application/octet-stream",
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          thread_local std::vector<char> buffer(std::size_t{256} << 10);
          const std::size_t want = std::min(length, buffer.size());
          // Reads at the offset asked for without a shared file position. An error, or a file that
          // has shrunk since fstat(), ends the answer early.
          const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
          if (got <= 0) return false;
          return sink.write(buffer.data(), static_cast<std::size_t>(got));
        },
        [fd](bool) { ::close(fd); });
    return true;
  }
};

FakeCdn::FakeCdn(std::filesystem::path root, int port) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.root = std::move(root);
  // A thread per kept-alive connection: more than the client's 64 at most.
  d.server.new_task_queue = [] { return new httplib::ThreadPool(160); };
  d.server.set_keep_alive_max_count(1000000);
  d.server.set_keep_alive_timeout(30);
  // Head and body go out in separate writes; without this, delayed ACKs stall every reply.
  d.server.set_tcp_nodelay(true);
  d.server.Get(".*", [&d](const httplib::Request& req, httplib::Response& res) { d.serve(req, res); });
  // A failed bind gives a value below 1 in either case, which the next check turns into an
  // exception before any thread exists.
  d.port = port == 0 ? d.server.bind_to_any_port("127.0.0.1")
                     : (d.server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (d.port <= 0) throw std::runtime_error("the fake CDN could not listen on 127.0.0.1");
  widen_listen_backlog(d.port);
  d.thread = std::thread([&d] { d.server.listen_after_bind(); });
  // Waits some five seconds at least before giving up, so that a caller can connect as soon as the
  // constructor returns.
  for (int i = 0; i < 5000 && !d.server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!d.server.is_running()) {
    // Stopped and joined before the throw, since destroying a joinable std::thread would end the
    // program.
    d.server.stop();
    d.thread.join();
    throw std::runtime_error("the fake CDN did not start serving");
  }
}

FakeCdn::~FakeCdn() {
  {
    // Set under the mutex, so that a request between testing its predicate and going to sleep
    // cannot miss the wake-up. Sleepers are woken before the join, which would otherwise wait for
    // them.
    const std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->stopped.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeCdn::port() const {
  return impl_->port;
}

std::string FakeCdn::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

const std::filesystem::path& FakeCdn::root() const {
  return impl_->root;
}

void FakeCdn::require_header(std::string name, std::string value) {
  const std::lock_guard lock(impl_->mutex);
  impl_->required_headers.emplace_back(std::move(name), std::move(value));
}

void FakeCdn::require_query(std::string name, std::string value) {
  const std::lock_guard lock(impl_->mutex);
  impl_->required_query.emplace_back(std::move(name), std::move(value));
}

void FakeCdn::set_latency(std::chrono::milliseconds latency) {
  const std::lock_guard lock(impl_->mutex);
  impl_->latency = latency;
}

void FakeCdn::script(const std::string& path, std::vector<CdnReply> replies) {
  const std::lock_guard lock(impl_->mutex);
  // Appended after what earlier calls left in the queue.
  for (auto& r : replies) impl_->once[path].push_back(std::move(r));
}

void FakeCdn::always(const std::string& path, CdnReply reply) {
  const std::lock_guard lock(impl_->mutex);
  impl_->persistent[path] = std::move(reply);
}

void FakeCdn::mend(const std::string& path) {
  const std::lock_guard lock(impl_->mutex);
  // Requests that arrived earlier already hold their reply and keep it.
  impl_->once.erase(path);
  impl_->persistent.erase(path);
}

void FakeCdn::mend_all() {
  const std::lock_guard lock(impl_->mutex);
  impl_->once.clear();
  impl_->persistent.clear();
}

void FakeCdn::hold_after(std::size_t n) {
  const std::lock_guard lock(impl_->mutex);
  impl_->hold_budget = n;
  impl_->holding = true;
}

void FakeCdn::release() {
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->holding = false;
    // Later requests are no longer counted, until hold_after() sets a new budget.
    impl_->hold_budget.reset();
  }
  impl_->changed.notify_all();
}

void FakeCdn::shut_gate() {
  const std::lock_guard lock(impl_->mutex);
  impl_->gate_shut = true;
}

void FakeCdn::open_gate() {
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->gate_shut = false;
    // Waiting requests look at `passed` and not at `gate_shut`, so this is what frees them.
    impl_->passed = impl_->tickets;
  }
  impl_->changed.notify_all();
}

void FakeCdn::pass(std::size_t n, std::optional<int> status) {
  {
    const std::lock_guard lock(impl_->mutex);
    // Limited to tickets already given, so nothing is credited to later arrivals. With `passed` 3
    // and `tickets` 5, pass(10) stops at 5, while pass(1, 503) answers ticket 3 with 503 and moves
    // to 4.
    const std::uint64_t upto = std::min<std::uint64_t>(impl_->passed + n, impl_->tickets);
    if (status) {
      for (std::uint64_t t = impl_->passed; t < upto; ++t) impl_->gate_status[t] = *status;
    }
    impl_->passed = upto;
  }
  impl_->changed.notify_all();
}

bool FakeCdn::wait_gated(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // With 5 tickets of which 3 are passed, n = 2 holds only once those 3 have settled and both
  // others sleep at the gate. A manifest request being answered also keeps it false.
  return impl_->changed.wait_for(lock, limit, [&] {
    // Those let through may not have woken yet: what waits is what has not been let through.
    return impl_->tickets - impl_->passed == n && impl_->at_gate == n && impl_->in_flight == n;
  });
}

std::vector<CdnRequest> FakeCdn::requests() const {
  const std::lock_guard lock(impl_->mutex);
  // A copy made under the lock; a request not yet answered shows status 0 in it.
  return impl_->recorded;
}

std::vector<CdnRequest> FakeCdn::requests_under(std::string_view prefix) const {
  std::vector<CdnRequest> out;
  const std::lock_guard lock(impl_->mutex);
  for (const auto& r : impl_->recorded) {
    if (r.path.starts_with(prefix)) out.push_back(r);
  }
  return out;
}

std::size_t FakeCdn::max_in_flight() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->max_in_flight;
}

void FakeCdn::clear() {
  const std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
  ++impl_->generation;
  // Not 0, because requests still being answered go on counting toward the new maximum.
  impl_->max_in_flight = impl_->in_flight;
}

bool FakeCdn::wait_for(std::string_view prefix, std::size_t count,
                       std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] {
    std::size_t n = 0;
    // Counts everything recorded since the last clear(), including requests from before this call
    // and those held or at the gate.
    for (const auto& r : impl_->recorded) n += r.path.starts_with(prefix) ? 1 : 0;
    return n >= count;
  });
}

}  // namespace orvane::testing
