#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http_client.hpp"

namespace orvane::platform::http {

// Many GETs at once on one thread, over libcurl's multi interface: one pool of connections kept
// open for reuse, timers, and bodies delivered piece by piece so that the caller can hold a
// transfer back (a bandwidth cap) or end it (a pause) at any moment. Redirects are not followed:
// a redirect is answered as its own status, so request headers never travel to another origin.
//
// Every handler and timer runs on the loop's thread and must not block it.
class TransferLoop {
 public:
  struct Options {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{10'000};
    // The longest wait for the reply head, and between two pieces of the body. Time a transfer
    // spends held back by its caller does not count.
    std::chrono::milliseconds read_timeout{30'000};
    // While a body arrives, every `low_speed_window` must bring at least `low_speed_bytes` (zero
    // sets no floor); a window in which the caller held the transfer back starts again.
    std::uint64_t low_speed_bytes = 0;
    std::chrono::milliseconds low_speed_window{30'000};
    // The longest a transfer may take from its start to its last byte; zero sets no limit.
    std::chrono::milliseconds total_timeout{0};
    // Connections kept open for reuse once idle.
    long max_idle_connections = 64;
    // How often the tick hook runs and time-outs are checked.
    std::chrono::milliseconds tick{100};
    // The largest piece of body delivered at once.
    long receive_buffer = 256 * 1024;
  };

  struct Head {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::optional<std::uint64_t> content_length;

    // The first value of a header, by its lower-case name.
    std::optional<std::string> header(std::string_view lower_name) const;
  };

  struct Handlers {
    // The final reply head, before any of its body.
    std::function<void(const Head&)> head;
    // A piece of the body: true takes it; false holds the transfer until resume(), which offers
    // the same bytes again.
    std::function<bool(std::span<const std::uint8_t>)> data;
    // Once at the end: nothing when the body arrived whole, else why not (`transport` when no
    // head came, `body` when the body did not arrive whole).
    std::function<void(std::optional<HttpError>)> done;
  };

  using Id = std::uint64_t;

  static std::expected<std::unique_ptr<TransferLoop>, HttpError> create(Options options);
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;
  // Ends every transfer and timer without running their handlers.
  ~TransferLoop();

  // Callable from any thread, the loop's own included.
  Id start(std::string url, std::vector<Header> headers, Handlers handlers);
  // Ends a transfer; its `done` does not run once the cancel is seen, which is at once on the
  // loop's thread. Unknown or finished ids are ignored.
  void cancel(Id transfer);
  void resume(Id transfer);
  Id after(std::chrono::nanoseconds delay, std::function<void()> task);
  void cancel_timer(Id timer);
  void post(std::function<void()> task);
  // Runs on every tick; set it before the first transfer.
  void set_tick(std::function<void()> hook);
  bool in_loop() const;

 private:
  TransferLoop();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::platform::http
