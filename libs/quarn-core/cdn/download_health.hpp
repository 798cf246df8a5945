#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quarn {

// Whether a CDN client's downloads get anywhere: told by its network thread of every failed
// attempt and of when the soonest waiting retry is due, and read by anyone. Bytes arriving are
// seen in the client's received-bytes counter, so the transfers themselves tell it nothing.
class DownloadHealth {
 public:
  using Clock = std::chrono::steady_clock;

  // Downloads that fail with no byte arriving since.
  struct Stall {
    Clock::time_point since;  // the first failed attempt since a byte last arrived
    // When the soonest retry that waits is due; none while every fetch is in an attempt.
    std::optional<Clock::time_point> next_try;
    std::string last_error;
  };

  explicit DownloadHealth(std::shared_ptr<const std::atomic<std::uint64_t>> received);

  // None while bytes arrive, while no attempt has failed since the last of them did, and while
  // nothing is being fetched: a run busy with its disk waits for no server.
  std::optional<Stall> stall() const;

  // The network thread's side.
  void attempt_failed(std::string error);
  void set_next_try(std::optional<Clock::time_point> at);
  // The fetches under way or waiting; with none, a stall is over.
  void set_fetches(std::size_t n);

 private:
  std::shared_ptr<const std::atomic<std::uint64_t>> received_;
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> since_;
  std::uint64_t received_then_ = 0;  // the counter when the stall began
  std::optional<Clock::time_point> next_try_;
  std::string last_error_;
  std::size_t fetches_ = 0;
};

}  // namespace quarn
