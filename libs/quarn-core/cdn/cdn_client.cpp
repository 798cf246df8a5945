#include "quarn-core/cdn/cdn_client.hpp"

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/http/transfer_loop.hpp"
#include "platform/ratelimit/gcra.hpp"
#include "quarn-core/cdn/adaptive_concurrency.hpp"
#include "quarn-core/cdn/backoff.hpp"
#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/cdn/redirect_target.hpp"
#include "quarn-core/cdn/url_redaction.hpp"
#include "quarn-core/crypto/object_opener.hpp"

namespace quarn {

namespace {

namespace http = orvane::platform::http;
namespace psync = orvane::platform::sync;
using Clock = std::chrono::steady_clock;

constexpr unsigned kMaxRedirects = 5;

bool redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool retryable_status(long status) {
  return status == 429 || (status >= 500 && status <= 599);
}

std::string trim_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

struct Fetch {
  std::uint64_t id = 0;
  std::string url;    // as sent
  std::string shown;  // as errors show it
  bool block_headers = true;
  std::uint64_t max_body = 0;  // of the request under way: own_max, or longer once it has room
  std::uint64_t own_max = 0;   // as the caller gave it
  std::uint64_t longer = 0;    // a stored object's, at least own_max
  FetchStop stop;
  FetchDone done;              // a plain fetch's
  SealedDone sealed_done;      // a stored object's, received into a buffer of the pool
  std::optional<ObjectOpener> opener;  // an opened object's
  std::uint64_t expected = 0;  // a stored object's size when its reply gives none
  BackoffSchedule schedule;
  unsigned retry_after_used = 0;
  // The back-off before the next attempt, drawn while the attempt under way runs, so that when
  // it tries again can be told before it fails; none drawn yet when `drawn` is false, and none
  // left when it is true and this is empty.
  std::optional<std::chrono::nanoseconds> next_delay;
  bool drawn = false;

  psync::AcquireHandle waiter;
  psync::Permits permit;
  http::TransferLoop::Id transfer = 0;
  http::TransferLoop::Id timer = 0;           // a back-off sleep, or a wait of the bandwidth cap
  std::optional<Clock::time_point> retry_at;  // when the back-off sleep ends

  // The attempt under way.
  Clock::time_point heard_at;  // when its request went out, or its reply last gave a sign
  std::string current;  // where it is sent now, after its redirects
  unsigned redirects = 0;
  bool send_headers = true;
  std::optional<std::string> location;
  long status = 0;
  std::optional<std::string> retry_after;
  std::vector<std::uint8_t> body;               // a plain fetch's
  BufferPool::Buffer sealed;                    // a stored object's
  std::uint64_t body_bytes = 0;                 // of this request's body, taken so far
  std::optional<std::uint64_t> announced;       // the length its head gave
  // The client's room for one body beyond its own bound: asked for (the transfer held), or held.
  psync::AcquireHandle room_waiter;
  bool asking_room = false;
  psync::Permits room;
  std::uint64_t credit = 0;  // bytes the cap admitted that no piece has used yet
  bool piece_waiting = false;
  BandwidthLimiter::Snapshot piece;

  explicit Fetch(const BackoffPolicy& p) : schedule(p) {}
  bool wants_stop() const { return stop && stop(); }
  bool stored() const { return static_cast<bool>(sealed_done); }
};

}  // namespace

struct CdnClient::Impl {
  std::string base_url;
  std::uint32_t expected_chunk_size = 0;
  CdnTiming timing;
  BackoffPolicy backoff;
  std::vector<BlockHeader> block_headers;
  std::optional<BandwidthLimiter> limiter;
  std::shared_ptr<std::atomic<std::uint64_t>> received =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<DownloadHealth> health = std::make_shared<DownloadHealth>(received);
  AdaptiveConcurrency concurrency;
  // Idle buffers of as many bytes as a run's chunk memory, so that after the first few none is
  // new.
  BufferPool pool;
  std::atomic<std::uint64_t> next_id{1};
  std::unordered_map<std::uint64_t, std::shared_ptr<Fetch>> active;  // network thread only
  // One body longer than its fetch's own bound at a time, beyond what the callers' shares of
  // memory cover.
  std::shared_ptr<psync::Semaphore> longer_room = psync::Semaphore::create(1);
  // Last, so that it goes first: no handler runs once the members it uses are gone.
  std::unique_ptr<http::TransferLoop> loop;

  std::shared_ptr<Fetch> make(std::string url, std::string shown, bool headers,
                              std::uint64_t max_body, FetchStop stop) {
    auto f = std::make_shared<Fetch>(backoff);
    f->id = next_id++;
    f->url = std::move(url);
    f->shown = std::move(shown);
    f->block_headers = headers;
    f->max_body = max_body;
    f->own_max = max_body;
    f->longer = max_body;
    f->stop = std::move(stop);
    return f;
  }

  // A stored object's fetch below the base URL.
  std::shared_ptr<Fetch> make_stored(std::string_view path, std::uint64_t max_body,
                                     std::uint64_t expected, std::uint64_t longer, FetchStop stop,
                                     SealedDone done) {
    std::string url = base_url + std::string(path);
    std::string shown = redact_url(url);
    auto f = make(std::move(url), std::move(shown), true, max_body, std::move(stop));
    f->expected = std::min(expected, max_body);
    f->longer = std::max(longer, max_body);
    f->sealed_done = std::move(done);
    return f;
  }

  void start(std::shared_ptr<Fetch> f) {
    loop->post([this, f = std::move(f)] { begin(f); });
  }

  void begin(const std::shared_ptr<Fetch>& f) {
    active.emplace(f->id, f);
    health->set_fetches(active.size());
    if (f->wants_stop()) {
      finish(f->id, ContentError::paused());
      return;
    }
    const std::uint64_t id = f->id;
    // The permit is held through every attempt and every sleep of this fetch.
    f->waiter = concurrency.semaphore()->acquire_async(1, [this, id](psync::Permits p) {
      auto held = std::make_shared<psync::Permits>(std::move(p));
      loop->post([this, id, held] { on_permit(id, std::move(*held)); });
    });
  }

  void on_permit(std::uint64_t id, psync::Permits p) {
    auto it = active.find(id);
    if (it == active.end()) {
      concurrency.give_back(std::move(p));
      return;
    }
    it->second->permit = std::move(p);
    attempt(*it->second);
  }

  void attempt(Fetch& f) {
    f.timer = 0;
    f.retry_at.reset();
    if (f.wants_stop()) {
      finish(f.id, ContentError::paused());
      return;
    }
    f.current = f.url;
    f.redirects = 0;
    f.send_headers = f.block_headers;
    send(f);
  }

  // One request of the attempt: the first, or one that follows a redirect.
  void send(Fetch& f) {
    f.status = 0;
    f.retry_after.reset();
    f.location.reset();
    f.body.clear();
    f.sealed.clear();
    f.body_bytes = 0;
    f.announced.reset();
    drop_room(f);
    f.credit = 0;
    f.piece_waiting = false;
    f.heard_at = Clock::now();
    std::vector<http::Header> headers;
    if (f.send_headers) {
      for (const auto& h : block_headers) headers.push_back({h.name, h.value, true});
    }
    const std::uint64_t id = f.id;
    http::TransferLoop::Handlers handlers;
    handlers.head = [this, id](const http::TransferLoop::Head& h) { on_head(id, h); };
    handlers.data = [this, id](std::span<const std::uint8_t> piece) { return on_data(id, piece); };
    handlers.done = [this, id](std::optional<http::HttpError> e) { on_done(id, std::move(e)); };
    f.transfer = loop->start(f.current, std::move(headers), std::move(handlers));
  }

  Fetch* find(std::uint64_t id) {
    auto it = active.find(id);
    return it == active.end() ? nullptr : it->second.get();
  }

  void on_head(std::uint64_t id, const http::TransferLoop::Head& h) {
    Fetch* f = find(id);
    if (f == nullptr) return;
    f->heard_at = Clock::now();
    f->status = h.status;
    f->retry_after = h.header("retry-after");
    if (redirect_status(h.status)) f->location = h.header("location");
    if (h.status >= 200 && h.status <= 299) {
      if (h.content_length && *h.content_length > f->longer) return cut(*f);
      f->announced = h.content_length;
      if (!f->stored()) {
        const std::uint64_t expected = expected_chunk_size;
        f->body.reserve(static_cast<std::size_t>(
            std::min({h.content_length.value_or(expected), 2 * expected, f->max_body})));
      } else {
        // The buffer of the size class of what the object may take (its share of the run's
        // memory): a short chunk takes a short buffer, and every whole chunk the same class,
        // whatever its compression, so that each buffer given back serves the next chunk.
        const auto want = static_cast<std::size_t>(
            std::max(f->expected, std::min(h.content_length.value_or(0), f->max_body)));
        if (f->sealed.capacity() == 0) {
          f->sealed = pool.take(want);
        } else if (f->sealed.capacity() < want) {
          f->sealed.reserve(BufferPool::size_class(want));
        }
        if (f->opener && !f->opener->restart()) return cut(*f, ContentError::decryption_failed());
      }
    }
  }

  // A body larger than the object may be: the transfer ends here, as a failed attempt.
  void cut(Fetch& f) {
    cut(f, ContentError::network(fmt::format(
               "the reply's body is larger than the {} bytes the object may have", f.longer)));
  }
  void cut(Fetch& f, ContentError why) {
    loop->cancel(f.transfer);
    f.transfer = 0;
    if (f.timer != 0) {
      loop->cancel_timer(f.timer);
      f.timer = 0;
    }
    f.body.clear();
    f.sealed.clear();
    // The object's own bytes are wrong: the caller decides whether to fetch it again.
    if (why.kind() == ContentError::Kind::decryption_failed) return finish(f.id, std::move(why));
    retry_or_fail(f, std::move(why));
  }

  bool on_data(std::uint64_t id, std::span<const std::uint8_t> piece) {
    Fetch* f = find(id);
    if (f == nullptr) return true;
    f->heard_at = Clock::now();
    if (f->status < 200 || f->status > 299) return true;  // an error page: not counted, not kept
    if (f->body_bytes + piece.size() > f->max_body) {
      if (!f->room && f->body_bytes + piece.size() <= f->longer) return hold_for_room(*f);
      cut(*f);
      return true;
    }
    if (limiter) {
      if (!f->piece_waiting) {
        f->piece = limiter->snapshot();
        f->piece_waiting = true;
      }
      if (f->piece.limiter) {
        // Slices of at most the burst; a refusal holds the transfer until the cap admits it.
        while (f->credit < piece.size()) {
          const auto take = static_cast<std::uint32_t>(
              std::min<std::uint64_t>(f->piece.burst, piece.size() - f->credit));
          const auto now = Clock::now();
          if (auto when = f->piece.limiter->admit(take, now)) {
            const auto transfer = f->transfer;
            f->timer = loop->after(*when - now, [this, id, transfer] {
              if (Fetch* g = find(id); g != nullptr && g->transfer == transfer) {
                g->timer = 0;
                loop->resume(transfer);
              }
            });
            return false;
          }
          f->credit += take;
        }
        f->credit -= piece.size();
      }
      f->piece_waiting = false;
    }
    received->fetch_add(piece.size(), std::memory_order_relaxed);
    f->body_bytes += piece.size();
    if (!f->stored()) {
      f->body.insert(f->body.end(), piece.begin(), piece.end());
    } else if (f->opener) {
      if (!f->opener->update(piece, f->sealed)) cut(*f, ContentError::decryption_failed());
    } else {
      // Sized first, then copied in one go: an insert would construct the bytes one by one.
      const std::size_t at = f->sealed.size();
      f->sealed.resize(at + piece.size());
      std::memcpy(f->sealed.data() + at, piece.data(), piece.size());
    }
    return true;
  }

  // Holds the transfer (the same piece comes again on resume) until the room is free.
  bool hold_for_room(Fetch& f) {
    if (f.asking_room) return false;
    f.asking_room = true;
    const std::uint64_t id = f.id;
    const auto transfer = f.transfer;
    f.room_waiter = longer_room->acquire_async(1, [this, id, transfer](psync::Permits p) {
      auto held = std::make_shared<psync::Permits>(std::move(p));
      loop->post([this, id, transfer, held] { on_room(id, transfer, std::move(*held)); });
    });
    return false;
  }

  void on_room(std::uint64_t id, http::TransferLoop::Id transfer, psync::Permits p) {
    Fetch* f = find(id);
    // A fetch or request that ended meanwhile gives the room back at once.
    if (f == nullptr || f->transfer != transfer || !f->asking_room) return;
    f->asking_room = false;
    f->room = std::move(p);
    f->max_body = f->longer;
    const auto want =
        static_cast<std::size_t>(std::min(f->announced.value_or(f->longer), f->longer));
    if (f->sealed.capacity() < want) f->sealed.reserve(BufferPool::size_class(want));
    loop->resume(transfer);
  }

  void drop_room(Fetch& f) {
    f.room_waiter.cancel();
    f.asking_room = false;
    f.room.release();
    f.max_body = f.own_max;
  }

  void on_done(std::uint64_t id, std::optional<http::HttpError> error) {
    Fetch* f = find(id);
    if (f == nullptr) return;
    f->transfer = 0;
    if (f->timer != 0) {
      loop->cancel_timer(f->timer);
      f->timer = 0;
    }
    if (error) {
      retry_or_fail(*f, ContentError::network(scrub_url(error->message, f->url)));
      return;
    }
    if (redirect_status(f->status) && f->location) return follow(*f);
    if (f->status >= 200 && f->status <= 299) {
      concurrency.on_success();
      if (f->opener && !f->opener->finish()) return finish(id, ContentError::decryption_failed());
      finish(id, std::nullopt);
      return;
    }
    ContentError e = ContentError::cdn_status(static_cast<std::uint16_t>(f->status), f->shown);
    if (!retryable_status(f->status)) {
      finish(id, std::move(e));
      return;
    }
    retry_or_fail(*f, std::move(e));
  }

  void follow(Fetch& f) {
    if (++f.redirects > kMaxRedirects) {
      finish(f.id, ContentError::network(
                       fmt::format("{}: more than {} redirects", f.shown, kMaxRedirects)));
      return;
    }
    auto target = redirect_target(f.current, *f.location);
    if (!target) {
      finish(f.id, ContentError::network(f.shown + ": " + target.error()));
      return;
    }
    f.send_headers = f.send_headers && target->same_origin;
    f.current = std::move(target->url);
    send(f);
  }

  void retry_or_fail(Fetch& f, ContentError error) {
    drop_room(f);
    concurrency.on_throttled();
    std::optional<std::chrono::nanoseconds> delay;
    if (f.retry_after && f.retry_after_used < timing.max_retry_after) {
      if (auto secs = parse_retry_after(*f.retry_after)) {
        const auto capped = std::min<std::uint64_t>(
            *secs, static_cast<std::uint64_t>(timing.retry_after_cap.count()));
        delay =
            std::chrono::nanoseconds(timing.retry_after_second) * static_cast<std::int64_t>(capped);
        ++f.retry_after_used;
      }
    }
    if (!delay) delay = take_delay(f);
    health->attempt_failed(error.message());
    if (!delay) {
      finish(f.id, ContentError::cdn_retries_exhausted(f.shown, error.message()));
      return;
    }
    const std::uint64_t id = f.id;
    f.retry_at = Clock::now() + *delay;
    f.timer = loop->after(*delay, [this, id] {
      if (Fetch* g = find(id)) attempt(*g);
    });
  }

  // The back-off before the next attempt: the one drawn while the attempt ran, if it was.
  std::optional<std::chrono::nanoseconds> take_delay(Fetch& f) {
    if (!f.drawn) return f.schedule.next();
    f.drawn = false;
    return f.next_delay;
  }

  // When the fetch tries again: its back-off's end, or, for an attempt that waits for its
  // server, the end the transfer loop gives it (nothing heard for the read timeout) and the
  // back-off after it. None when it is in neither, or has no retry left.
  std::optional<Clock::time_point> next_try_of(Fetch& f) {
    if (f.retry_at) return f.retry_at;
    if (f.transfer == 0) return std::nullopt;
    if (!f.drawn) {
      f.next_delay = f.schedule.next();
      f.drawn = true;
    }
    if (!f.next_delay) return std::nullopt;
    return f.heard_at + timing.read_timeout +
           std::chrono::duration_cast<Clock::duration>(*f.next_delay);
  }

  // Ends the fetch: with its body when there is no error.
  void finish(std::uint64_t id, std::optional<ContentError> error) {
    auto it = active.find(id);
    if (it == active.end()) return;
    std::shared_ptr<Fetch> f = std::move(it->second);
    active.erase(it);
    health->set_fetches(active.size());
    f->waiter.cancel();
    f->room_waiter.cancel();
    if (f->transfer != 0) loop->cancel(f->transfer);
    if (f->timer != 0) loop->cancel_timer(f->timer);
    concurrency.give_back(std::move(f->permit));
    if (f->stored()) {
      SealedResult r = std::move(f->sealed);
      psync::Permits room = std::move(f->room);
      if (error) {
        pool.give(std::move(*r));
        r = std::unexpected(std::move(*error));
        room.release();
      }
      f->sealed_done(std::move(r), std::move(room));
      return;
    }
    FetchResult r = std::move(f->body);
    if (error) r = std::unexpected(std::move(*error));
    if (f->done) f->done(std::move(r));
  }

  void tick() {
    std::vector<std::uint64_t> stopping;
    std::optional<Clock::time_point> next_try;
    bool held_here = false;
    for (const auto& [id, f] : active) {
      if (f->wants_stop()) stopping.push_back(id);
      const auto at = next_try_of(*f);
      if (at && (!next_try || *at < *next_try)) next_try = at;
      // A piece that waits for the bandwidth cap, or for the room for a longer body, is the
      // client's own wait, not the server's.
      held_here = held_here || (f->transfer != 0 && (f->timer != 0 || f->asking_room));
    }
    health->tick(next_try, held_here);
    for (auto id : stopping) finish(id, ContentError::paused());
  }

  void close_all() {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, f] : active) ids.push_back(id);
    for (auto id : ids) {
      finish(id, ContentError::network("the client was closed"));
    }
  }
};

CdnClient::CdnClient() : impl_(std::make_unique<Impl>()) {}

std::expected<std::shared_ptr<CdnClient>, ContentError> CdnClient::create(
    std::string_view base_url, std::uint32_t expected_chunk_size, std::string_view user_agent,
    CdnTiming timing) {
  std::shared_ptr<CdnClient> c(new CdnClient());
  Impl& d = *c->impl_;
  d.base_url = trim_slashes(base_url);
  d.expected_chunk_size = expected_chunk_size;
  d.timing = timing;
  d.backoff = BackoffPolicy{timing.initial_backoff, timing.max_backoff, timing.max_retries, true};
  http::TransferLoop::Options o;
  o.user_agent = std::string(user_agent);
  o.connect_timeout = timing.connect_timeout;
  o.read_timeout = timing.read_timeout;
  o.max_idle_connections = 64;
  // Bodies come through small receive buffers that stay in the cache: with 64 objects in flight
  // the larger default would spread them over 16 MiB.
  o.receive_buffer = 64 * 1024;
  o.tick = timing.watch_interval;
  auto loop = http::TransferLoop::create(std::move(o));
  if (!loop) return std::unexpected(ContentError::network(loop.error().message));
  d.loop = std::move(*loop);
  d.loop->set_tick([&d] { d.tick(); });
  return c;
}

CdnClient::~CdnClient() {
  if (!impl_ || !impl_->loop) return;
  if (impl_->loop->in_loop()) {
    // The last owner let go from a callback of our own thread, which cannot wait for itself:
    // the loop ends on another thread once this callback has returned.
    Impl* d = impl_.get();
    d->close_all();
    std::thread([impl = std::move(impl_)]() mutable { impl.reset(); }).detach();
    return;
  }
  std::promise<void> closed;
  impl_->loop->post([this, &closed] {
    impl_->close_all();
    closed.set_value();
  });
  closed.get_future().wait();
}

void CdnClient::set_block_headers(std::vector<BlockHeader> headers) {
  impl_->block_headers = std::move(headers);
}

void CdnClient::set_rate_limiter(BandwidthLimiter limiter) {
  impl_->limiter = std::move(limiter);
}

const std::string& CdnClient::base_url() const {
  return impl_->base_url;
}

std::shared_ptr<std::atomic<std::uint64_t>> CdnClient::received_bytes() const {
  return impl_->received;
}

std::shared_ptr<const DownloadHealth> CdnClient::health() const {
  return impl_->health;
}

unsigned CdnClient::concurrency_limit() const {
  return impl_->concurrency.limit();
}

BufferPool& CdnClient::buffers() const {
  return impl_->pool;
}

void CdnClient::fetch_object_async(std::string_view path, std::uint64_t max_body, FetchStop stop,
                                   FetchDone done) {
  std::string url = impl_->base_url + std::string(path);
  std::string shown = redact_url(url);
  auto f = impl_->make(std::move(url), std::move(shown), true, max_body, std::move(stop));
  f->done = std::move(done);
  impl_->start(std::move(f));
}

void CdnClient::fetch_sealed_async(std::string_view path, std::uint64_t max_body,
                                   std::uint64_t expected, std::uint64_t longer, FetchStop stop,
                                   SealedDone done) {
  impl_->start(
      impl_->make_stored(path, max_body, expected, longer, std::move(stop), std::move(done)));
}

void CdnClient::fetch_opened_async(std::string_view path, const Key& key, const Multihash& hash,
                                   std::uint64_t max_body, std::uint64_t expected,
                                   std::uint64_t longer, FetchStop stop, SealedDone done) {
  auto f = impl_->make_stored(path, max_body, expected, longer, std::move(stop), std::move(done));
  f->opener.emplace(key, hash);
  impl_->start(std::move(f));
}

void CdnClient::fetch_url_async(std::string_view url, std::uint64_t max_body, FetchStop stop,
                                FetchDone done) {
  auto f = impl_->make(std::string(url), redact_url(url), false, max_body, std::move(stop));
  f->done = std::move(done);
  impl_->start(std::move(f));
}

namespace {

FetchResult wait_for(const std::function<void(FetchDone)>& start) {
  auto promise = std::make_shared<std::promise<FetchResult>>();
  auto future = promise->get_future();
  start([promise](FetchResult r) { promise->set_value(std::move(r)); });
  return future.get();
}

}  // namespace

FetchResult CdnClient::fetch_object(std::string_view path, std::uint64_t max_body, FetchStop stop) {
  return wait_for([&](FetchDone done) {
    fetch_object_async(path, max_body, std::move(stop), std::move(done));
  });
}

FetchResult CdnClient::fetch_url(std::string_view url, std::uint64_t max_body, FetchStop stop) {
  return wait_for(
      [&](FetchDone done) { fetch_url_async(url, max_body, std::move(stop), std::move(done)); });
}

OpenedResult CdnClient::fetch_chunk(std::string_view depot_id, const Digest& digest,
                                    const Key& chunk_key, std::uint64_t length, FetchStop stop) {
  const Multihash hash(digest);
  const std::uint64_t bound = chunk_object_bound(length);
  auto promise = std::make_shared<std::promise<SealedResult>>();
  auto future = promise->get_future();
  fetch_opened_async(
      format_chunk_path(depot_id, hash), chunk_key, hash, bound, bound, bound, std::move(stop),
      [promise](SealedResult r, psync::Permits) { promise->set_value(std::move(r)); });
  return future.get();
}

std::shared_ptr<CdnClient> with_block_headers(std::shared_ptr<CdnClient> client,
                                              std::vector<BlockHeader> headers) {
  client->set_block_headers(std::move(headers));
  return client;
}

std::shared_ptr<CdnClient> with_rate_limiter(std::shared_ptr<CdnClient> client,
                                             const BandwidthLimiter& limiter) {
  client->set_rate_limiter(limiter);
  return client;
}

}  // namespace quarn
