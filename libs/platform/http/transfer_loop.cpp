#include "platform/http/transfer_loop.hpp"

#include "platform/http/curl_library.hpp"
#include "platform/http/tls_roots.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace orvane::platform::http {

namespace {

using Clock = std::chrono::steady_clock;


struct EasyFree {
  void operator()(CURL* c) const { curl::easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* s) const { curl::slist_free_all(s); }
};
struct MultiFree {
  void operator()(CURLM* m) const { curl::multi_cleanup(m); }
};
// A descriptor closed with its owner.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct Transfer {
  TransferLoop::Id id = 0;
  std::unique_ptr<CURL, EasyFree> easy;
  std::unique_ptr<curl_slist, SlistFree> headers;
  TransferLoop::Handlers handlers;
  TransferLoop::Head head;
  bool head_done = false;
  bool held = false;       // the caller holds it back
  bool cancelled = false;  // handlers must not run any more
  Clock::time_point started = Clock::now();
  Clock::time_point last_activity = started;
  // The low-speed floor's current window: when it began and the body bytes taken since.
  Clock::time_point window_start = started;
  std::uint64_t window_bytes = 0;
  char errbuf[CURL_ERROR_SIZE] = {};
};

std::optional<long> status_of(std::string_view line) {
  // "HTTP/1.1 200 OK", "HTTP/2 404"
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  long status = 0;
  const char* begin = line.data() + space + 1;
  const auto [end, ec] = std::from_chars(begin, line.data() + line.size(), status);
  if (ec != std::errc() || end == begin) return std::nullopt;
  return status;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.cancelled) return n;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t.head = {};
    t.head.status = status_of(line).value_or(0);
    t.last_activity = Clock::now();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    t.last_activity = Clock::now();
    // An interim (1xx) head is followed by the real one.
    if (t.head.status >= 200 || t.head.status == 0) {
      t.head_done = true;
      t.window_start = t.last_activity;
      t.window_bytes = 0;
      if (auto cl = t.head.header("content-length")) {
        std::uint64_t v = 0;
        const auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), v);
        if (ec == std::errc() && end == cl->data() + cl->size()) t.head.content_length = v;
      }
      if (t.handlers.head) t.handlers.head(t.head);
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t.head.headers.emplace_back(text::ascii_lower(line.substr(0, colon)),
                                std::string(text::trim(line.substr(colon + 1))));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.cancelled) return n;
  t.last_activity = Clock::now();
  if (t.handlers.data &&
      !t.handlers.data(std::span(reinterpret_cast<const std::uint8_t*>(data), n))) {
    t.held = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t.window_bytes += n;
  return n;
}

}  // namespace

std::optional<std::string> TransferLoop::Head::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

// The loop waits on its own epoll set, which holds the sockets curl asks it to watch and an
// eventfd that other threads' commands ring, and tells curl only about the sockets that are
// ready: curl_multi_perform looks at every transfer, and checks each one's socket with a poll of
// its own, whenever any of them has something, which with many transfers in flight cost the
// loop's thread more than receiving.
struct TransferLoop::Impl {
  Options options;
  // Declared before `multi`, so that they are still open while curl's clean-up forgets its
  // sockets.
  Fd events{::epoll_create1(EPOLL_CLOEXEC)};
  Fd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  std::unique_ptr<CURLM, MultiFree> multi;
  std::thread thread;
  std::atomic<std::thread::id> loop_id{};

  std::mutex mutex;  // guards `commands` and `stopping`
  std::vector<std::function<void()>> commands;
  bool stopping = false;
  std::atomic<std::uint64_t> next_id{1};

  // Loop thread only from here on.
  std::unordered_map<Id, std::unique_ptr<Transfer>> transfers;
  std::map<std::pair<Clock::time_point, Id>, std::function<void()>> timers;
  std::unordered_map<Id, Clock::time_point> timer_due;
  std::function<void()> tick_hook;
  Clock::time_point next_tick = Clock::now();
  // When curl wants to be called for its time-outs, if it does.
  std::optional<Clock::time_point> curl_due;

  void ring() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake.fd, &one, sizeof one);
  }

  void push(std::function<void()> command) {
    bool first = false;
    {
      const std::lock_guard lock(mutex);
      first = commands.empty();
      commands.push_back(std::move(command));
    }
    // The loop takes every command waiting before it waits again: only the first needs to wake it.
    if (first) ring();
  }

  // curl's socket callback: which events of `s` it waits for now.
  static int on_socket(CURL*, curl_socket_t s, int what, void* user, void*) {
    auto& d = *static_cast<Impl*>(user);
    if (what == CURL_POLL_REMOVE) {
      // Gone already when curl closed the socket first.
      ::epoll_ctl(d.events.fd, EPOLL_CTL_DEL, s, nullptr);
      return 0;
    }
    epoll_event ev{};
    ev.events =
        ((what & CURL_POLL_IN) != 0 ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) != 0 ? EPOLLOUT : 0u);
    ev.data.fd = s;
    if (::epoll_ctl(d.events.fd, EPOLL_CTL_MOD, s, &ev) != 0 && errno == ENOENT) {
      ::epoll_ctl(d.events.fd, EPOLL_CTL_ADD, s, &ev);
    }
    return 0;
  }

  // curl's timer callback: when to call it for its time-outs (-1: no need).
  static int on_timer(CURLM*, long ms, void* user) {
    auto& d = *static_cast<Impl*>(user);
    if (ms < 0) {
      d.curl_due.reset();
    } else {
      d.curl_due = Clock::now() + std::chrono::milliseconds(ms);
    }
    return 0;
  }

  void socket_action(curl_socket_t s, int mask) {
    int running = 0;
    curl::multi_socket_action(multi.get(), s, mask, &running);
  }

  void add(Id id, std::string url, std::vector<Header> headers, Handlers handlers) {
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->handlers = std::move(handlers);
    t->easy.reset(curl::easy_init());
    if (!t->easy) {
      if (t->handlers.done)
        t->handlers.done(HttpError{HttpError::Kind::build, "could not create a curl handle", 0, {}});
      return;
    }
    for (const auto& h : headers) {
      const std::string line = h.name + ": " + h.value;
      t->headers.reset(curl::slist_append(t->headers.release(), line.c_str()));
    }
    CURL* e = t->easy.get();
    curl::easy_setopt(e, CURLOPT_URL, url.c_str());
    curl::easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl::easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl::easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl::easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl::easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    if (const char* roots = certificate_file_override())
      curl::easy_setopt(e, CURLOPT_CAINFO, roots);
    curl::easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl::easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                      static_cast<long>(options.connect_timeout.count()));
    curl::easy_setopt(e, CURLOPT_HTTPHEADER, t->headers.get());
    curl::easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl::easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl::easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl::easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl::easy_setopt(e, CURLOPT_BUFFERSIZE, options.receive_buffer);
    if (curl::multi_add_handle(multi.get(), e) != CURLM_OK) {
      if (t->handlers.done)
        t->handlers.done(HttpError{HttpError::Kind::build, "could not start the transfer", 0, {}});
      return;
    }
    transfers.emplace(id, std::move(t));
  }

  void remove(Id id) {
    auto it = transfers.find(id);
    if (it == transfers.end()) return;
    curl::multi_remove_handle(multi.get(), it->second->easy.get());
    transfers.erase(it);
  }

  // Ends a transfer with `error` (or success) and runs its `done` unless it was cancelled.
  void finish(Id id, std::optional<HttpError> error) {
    auto it = transfers.find(id);
    if (it == transfers.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    curl::multi_remove_handle(multi.get(), t->easy.get());
    transfers.erase(it);
    if (!t->cancelled && t->handlers.done) t->handlers.done(std::move(error));
  }

  void on_done(CURL* easy, CURLcode rc) {
    Transfer* t = nullptr;
    curl::easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
    if (t == nullptr) return;
    if (rc == CURLE_OK) {
      finish(t->id, std::nullopt);
      return;
    }
    std::string message =
        t->errbuf[0] != '\0' ? std::string(t->errbuf) : std::string(curl::easy_strerror(rc));
    const auto kind = t->head_done ? HttpError::Kind::body : HttpError::Kind::transport;
    finish(t->id, HttpError{kind, std::move(message), t->head.status, {}});
  }

  void check_time_outs(Clock::time_point now) {
    std::vector<std::pair<Id, std::string>> late;
    for (const auto& [id, t] : transfers) {
      if (t->cancelled) continue;
      if (options.total_timeout.count() > 0 && now - t->started > options.total_timeout) {
        late.emplace_back(id, deadline_text(options.total_timeout));
        continue;
      }
      if (t->held) continue;
      if (now - t->last_activity > options.read_timeout) {
        late.emplace_back(
            id, t->head_done ? fmt::format("the reply stalled for more than {} ms",
                                           options.read_timeout.count())
                             : fmt::format("no reply within {} ms", options.read_timeout.count()));
        continue;
      }
      if (t->head_done && options.low_speed_bytes > 0 &&
          now - t->window_start >= options.low_speed_window) {
        if (t->window_bytes < options.low_speed_bytes) {
          late.emplace_back(id, low_speed_text(options.low_speed_bytes, options.low_speed_window));
          continue;
        }
        t->window_start = now;
        t->window_bytes = 0;
      }
    }
    for (auto& [id, why] : late) {
      const auto it = transfers.find(id);
      const bool head = it->second->head_done;
      const long status = it->second->head.status;
      finish(id, HttpError{head ? HttpError::Kind::body : HttpError::Kind::transport,
                           std::move(why), status, {}});
    }
  }

  void run_timers(Clock::time_point now) {
    while (!timers.empty() && timers.begin()->first.first <= now) {
      auto node = timers.extract(timers.begin());
      timer_due.erase(node.key().second);
      node.mapped()();
    }
  }

  int wait_ms(Clock::time_point now) {
    Clock::time_point until = next_tick;
    if (!timers.empty()) until = std::min(until, timers.begin()->first.first);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    if (curl_due) {
      // Rounded up, so that curl is not called before its time and the wait spun.
      const auto curl_ms = std::chrono::ceil<std::chrono::milliseconds>(*curl_due - now).count();
      ms = std::min<long long>(ms, curl_ms);
    }
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
  }

  // Waits for a socket, a command or the next time-out, and hands curl the sockets that are ready.
  // How many events there were (at most 64).
  int wait_and_serve(int timeout_ms) {
    std::array<epoll_event, 64> ready{};
    const int n = ::epoll_wait(events.fd, ready.data(), static_cast<int>(ready.size()), timeout_ms);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[static_cast<std::size_t>(i)].data.fd;
      const std::uint32_t got = ready[static_cast<std::size_t>(i)].events;
      if (fd == wake.fd) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto r = ::read(wake.fd, &count, sizeof count);
        continue;
      }
      int mask = 0;
      if ((got & EPOLLIN) != 0) mask |= CURL_CSELECT_IN;
      if ((got & EPOLLOUT) != 0) mask |= CURL_CSELECT_OUT;
      if ((got & (EPOLLERR | EPOLLHUP)) != 0) mask |= CURL_CSELECT_ERR;
      socket_action(fd, mask);
    }
    return n;
  }

  // Hands curl everything that has arrived, without waiting.
  void serve_ready() {
    while (wait_and_serve(0) == 64) {
    }
  }

  void run() {
    loop_id.store(std::this_thread::get_id());
    while (true) {
      std::vector<std::function<void()>> todo;
      {
        const std::lock_guard lock(mutex);
        if (stopping) break;
        todo.swap(commands);
      }
      for (auto& c : todo) c();
      if (curl_due && *curl_due <= Clock::now()) {
        curl_due.reset();
        socket_action(CURL_SOCKET_TIMEOUT, 0);
      }
      int left = 0;
      while (CURLMsg* m = curl::multi_info_read(multi.get(), &left)) {
        if (m->msg == CURLMSG_DONE) on_done(m->easy_handle, m->data.result);
      }
      const auto now = Clock::now();
      run_timers(now);
      if (now >= next_tick) {
        next_tick = now + options.tick;
        // What arrived while this thread was away is read before anything counts as late: a
        // time-out measures the server's silence, never this thread's own absence (a handler
        // that took long, a busy machine that did not run it), which would ask again for a
        // reply already waiting in its socket.
        const auto seen = Clock::now();
        serve_ready();
        check_time_outs(seen);
        if (tick_hook) tick_hook();
      }
      bool more = false;
      {
        const std::lock_guard lock(mutex);
        more = !commands.empty() || stopping;
      }
      if (!more) wait_and_serve(wait_ms(Clock::now()));
    }
    for (auto& [id, t] : transfers) curl::multi_remove_handle(multi.get(), t->easy.get());
    transfers.clear();
    timers.clear();
  }
};

TransferLoop::TransferLoop() : impl_(std::make_unique<Impl>()) {}

std::expected<std::unique_ptr<TransferLoop>, HttpError> TransferLoop::create(Options options) {
  std::unique_ptr<TransferLoop> loop(new TransferLoop());
  Impl& d = *loop->impl_;
  d.options = std::move(options);
  d.multi.reset(curl::multi_init());
  if (!d.multi) {
    return std::unexpected(HttpError{HttpError::Kind::build, "could not create a curl multi handle", 0, {}});
  }
  if (d.events.fd < 0 || d.wake.fd < 0) {
    return std::unexpected(
        HttpError{HttpError::Kind::build, "could not create the loop's event set", 0, {}});
  }
  epoll_event ring{};
  ring.events = EPOLLIN;
  ring.data.fd = d.wake.fd;
  if (::epoll_ctl(d.events.fd, EPOLL_CTL_ADD, d.wake.fd, &ring) != 0) {
    return std::unexpected(
        HttpError{HttpError::Kind::build, "could not create the loop's event set", 0, {}});
  }
  curl::multi_setopt(d.multi.get(), CURLMOPT_MAXCONNECTS, d.options.max_idle_connections);
  curl::multi_setopt(d.multi.get(), CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
  curl::multi_setopt(d.multi.get(), CURLMOPT_SOCKETDATA, &d);
  curl::multi_setopt(d.multi.get(), CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
  curl::multi_setopt(d.multi.get(), CURLMOPT_TIMERDATA, &d);
  d.thread = std::thread([&d] { d.run(); });
  return loop;
}

TransferLoop::~TransferLoop() {
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->ring();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->commands.clear();
}

TransferLoop::Id TransferLoop::start(std::string url, std::vector<Header> headers,
                                     Handlers handlers) {
  const Id id = impl_->next_id++;
  impl_->push([d = impl_.get(), id, url = std::move(url), headers = std::move(headers),
               handlers = std::move(handlers)]() mutable {
    d->add(id, std::move(url), std::move(headers), std::move(handlers));
  });
  return id;
}

void TransferLoop::cancel(Id transfer) {
  Impl* d = impl_.get();
  if (in_loop()) {
    // Marked now, so that no handler of it runs again; removed outside curl's callbacks.
    if (auto it = d->transfers.find(transfer); it != d->transfers.end()) it->second->cancelled = true;
  }
  d->push([d, transfer] {
    if (auto it = d->transfers.find(transfer); it != d->transfers.end()) {
      it->second->cancelled = true;
      d->remove(transfer);
    }
  });
}

void TransferLoop::resume(Id transfer) {
  Impl* d = impl_.get();
  d->push([d, transfer] {
    auto it = d->transfers.find(transfer);
    if (it == d->transfers.end() || !it->second->held) return;
    it->second->held = false;
    it->second->last_activity = Clock::now();
    it->second->window_start = it->second->last_activity;
    it->second->window_bytes = 0;
    // May hand over the held bytes at once, from inside this call.
    curl::easy_pause(it->second->easy.get(), CURLPAUSE_CONT);
  });
}

TransferLoop::Id TransferLoop::after(std::chrono::nanoseconds delay, std::function<void()> task) {
  const Id id = impl_->next_id++;
  const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
  auto add = [d = impl_.get(), id, due, task = std::move(task)]() mutable {
    d->timers.emplace(std::make_pair(due, id), std::move(task));
    d->timer_due.emplace(id, due);
  };
  if (in_loop()) {
    add();
  } else {
    impl_->push(std::move(add));
  }
  return id;
}

void TransferLoop::cancel_timer(Id timer) {
  auto drop = [d = impl_.get(), timer] {
    auto it = d->timer_due.find(timer);
    if (it == d->timer_due.end()) return;
    d->timers.erase(std::make_pair(it->second, timer));
    d->timer_due.erase(it);
  };
  if (in_loop()) {
    drop();
  } else {
    impl_->push(std::move(drop));
  }
}

void TransferLoop::post(std::function<void()> task) {
  impl_->push(std::move(task));
}

void TransferLoop::set_tick(std::function<void()> hook) {
  impl_->push([d = impl_.get(), hook = std::move(hook)]() mutable { d->tick_hook = std::move(hook); });
}

bool TransferLoop::in_loop() const {
  return std::this_thread::get_id() == impl_->loop_id.load();
}

}  // namespace orvane::platform::http
