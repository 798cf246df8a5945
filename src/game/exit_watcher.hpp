#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::game {

// The payload of "game-exited".
struct GameExited {
  std::optional<int> exit_code;  // none when ended by a signal or when waiting failed
  bool crashed = true;           // false only for exit status 0

  platform::json::Value to_json() const;
  std::string text() const;
};

// Once a game runs: records it as running, pauses installs when asked, hides the window and
// starts the one thread that waits for the game, removes its channel client and its record,
// lifts the pause and reports the exit.
void after_game_start(AppState& state, std::string app_id, pid_t pid,
                      std::optional<std::uint64_t> client_id, bool pause_during_gameplay);

// The watcher thread's body.
void watch_game_exit(AppState& state, pid_t pid, std::optional<std::uint64_t> client_id,
                     bool paused_updates);

}  // namespace orvane::game
