#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ipc {

// A game started through its Easy Anti-Cheat launcher gets no pipes; the start is recorded here
// for five minutes instead, so that the game is known as one the launcher started when it
// reaches the channel over TCP.
struct HandoffEntry {
  std::string image_name;  // the game executable the anti-cheat launcher will start
  std::string game_id;
  std::chrono::steady_clock::time_point expiry;
  pid_t pid = 0;  // of the anti-cheat launcher
};

class HandoffList {
 public:
  static constexpr std::chrono::seconds kLifetime{300};

  // Drops the entries that have expired, then adds one expiring kLifetime after `now`.
  void expect_handoff(pid_t pid, std::string image_name, std::string game_id,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Whether a game is expected under this image name (ASCII letter case ignored) at `now`.
  bool expects(std::string_view image_name,
               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;
  std::vector<HandoffEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<HandoffEntry> entries_;
};

}  // namespace orvane::ipc
