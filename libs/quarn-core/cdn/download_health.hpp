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

// Whether a CDN client's downloads get anywhere: how long fetches have been under way with no
// byte arriving, whatever the server does (refuses, resets, or holds the connection without
// answering). Told by its network thread of failed attempts, of the fetches under way and, at
// each of its ticks, of when the soonest retry is due; read by anyone. Bytes arriving are seen
// in the client's received-bytes counter, so the transfers themselves tell it nothing.
class DownloadHealth {
 public:
  using Clock = std::chrono::steady_clock;

  // Fetches under way with no byte arriving since.
  struct Stall {
    // When the last byte came, or the fetches began when none has come since (as the network
    // thread last looked: within one of its ticks).
    Clock::time_point since;
    // When a fetch tries again: the soonest retry that waits, or the end of an attempt that has
    // heard nothing, with the wait after it. None when no fetch will try again.
    std::optional<Clock::time_point> next_try;
    std::string last_error;  // of the last failed attempt; empty while none has failed
  };

  explicit DownloadHealth(std::shared_ptr<const std::atomic<std::uint64_t>> received);

  // None while nothing is being fetched (a run busy with its disk waits for no server) and when
  // a byte arrived since the network thread last looked; otherwise how long nothing has come.
  std::optional<Stall> stall() const;

  // The network thread's side.
  void attempt_failed(std::string error);
  // Each tick: when a fetch tries again, and whether a transfer holds bytes that the client
  // itself has not taken yet (the bandwidth cap's wait): that counts as bytes arriving, as do
  // those that arrived since the last tick.
  void tick(std::optional<Clock::time_point> next_try, bool held_here = false);
  // The fetches under way or waiting; with none, a stall is over.
  void set_fetches(std::size_t n);

 private:
  std::shared_ptr<const std::atomic<std::uint64_t>> received_;
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> since_;  // set while fetches are under way
  std::uint64_t received_then_ = 0;         // the counter at `since_`
  std::optional<Clock::time_point> next_try_;
  std::string last_error_;
  std::size_t fetches_ = 0;
};

}  // namespace quarn
