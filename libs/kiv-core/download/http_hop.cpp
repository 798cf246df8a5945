/*
 * Turns one asynchronous transfer into a blocking call. The handlers record status, redirect
 * target and error text in a shared block, and a promise in that block wakes the caller when the
 * transfer ends or a callback fails.
 */
#include "kiv-core/download/http_hop.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include "kiv-core/repo/http_helpers.hpp"

namespace kiv {

namespace http = orvane::platform::http;

namespace {

// Bytes past this are still received but dropped.
constexpr std::size_t kErrorBodyCap = 64 * 1024;

}  // namespace

std::expected<Hop, KivError> one_hop(http::TransferLoop& loop, HopRequest request,
                                     const HopHeadDecision& decide, const HopSink& sink) {
  // Held by shared_ptr because handlers may still run after one_hop has returned on an early stop.
  struct Shared {
    Hop hop;
    bool redirect = false;
    bool take = false;
    std::optional<KivError> failure;
    std::promise<std::optional<http::HttpError>> done;
    // A promise can be set only once, and both `stop` and the done handler may try.
    bool settled = false;
    // Stays 0 until start returns; a stop before that skips the cancel, and the data handler
    // discards what still arrives.
    std::atomic<http::TransferLoop::Id> id{0};
  };
  auto s = std::make_shared<Shared>();
  s->hop.final.url = request.url;
  http::TransferLoop::Handlers h;
  auto stop = [s, &loop](KivError e) {
    s->failure = std::move(e);
    if (const auto id = s->id.load()) loop.cancel(id);
    if (!s->settled) {
      s->settled = true;
      s->done.set_value(std::nullopt);
    }
  };
  h.head = [s, decide, stop](const http::TransferLoop::Head& head) {
    s->hop.final.status = head.status;
    if (head.status >= 300 && head.status <= 399) {
      // A 3xx without a usable Location falls through to `decide` like any final answer.
      if (auto loc = head.header("location"); loc && visible_ascii(*loc)) {
        s->redirect = true;
        s->hop.location = *loc;
        return;
      }
    }
    auto take = decide(head);
    if (!take) return stop(std::move(take.error()));
    s->take = *take;
    s->hop.final.body_taken = *take;
  };
  h.data = [s, sink, stop](std::span<const std::uint8_t> bytes) {
    // After a failure the sink must not be called again: the caller may have returned and its
    // locals may be gone.
    if (s->failure) return true;
    if (s->take) {
      if (auto ok = sink(bytes); !ok) stop(std::move(ok.error()));
    } else if (!s->redirect && s->hop.final.error_body.size() < kErrorBodyCap) {
      const auto room = kErrorBodyCap - s->hop.final.error_body.size();
      s->hop.final.error_body.append(reinterpret_cast<const char*>(bytes.data()),
                                     std::min(room, bytes.size()));
    }
    return true;
  };
  h.done = [s](std::optional<http::HttpError> e) {
    if (s->settled) return;
    s->settled = true;
    s->done.set_value(std::move(e));
  };
  auto finished = s->done.get_future();
  s->id = loop.start(request.url, std::move(request.headers), std::move(h));
  auto error = finished.get();
  // Checked first, because `stop` settles the promise without an error.
  if (s->failure) return std::unexpected(std::move(*s->failure));
  if (error) {
    if (error->kind == http::HttpError::Kind::body && !s->redirect) {
      return std::unexpected(
          KivError::Network{std::move(request.shown_request_url), error->message});
    }
    return std::unexpected(KivError::Network{std::move(request.shown_url), error->message});
  }
  return std::move(s->hop);
}

}  // namespace kiv
