/*
 * Follows a started game until its process ends and then undoes what was set up for it.
 * after_game_start records the process, raises the shared count of games that hold installs paused
 * and hides the window, then leaves the wait to a detached thread running watch_game_exit. That
 * function removes the record and the client, lowers the count and brings the window back before
 * it emits the exit event. A raised count must be matched by one lowering, or installs stay
 * paused.
 */
#include "game/exit_watcher.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "platform/error/context_error.hpp"
#include "platform/log/log.hpp"
#include "updates/install_runs.hpp"

namespace orvane::game {

namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::game";

}  // namespace

platform::json::Value GameExited::to_json() const {
  auto out = platform::json::Value::object();
  out.set("exit_code", exit_code ? platform::json::Value(*exit_code) : platform::json::Value());
  out.set("crashed", crashed);
  return out;
}

std::string GameExited::text() const {
  return fmt::format("GameExited {{ exit_code: {}, crashed: {} }}",
                     exit_code ? fmt::format("Some({})", *exit_code) : std::string("None"),
                     crashed);
}

void after_game_start(AppState& state, std::string app_id, pid_t pid,
                      std::optional<std::uint64_t> client_id, bool pause_during_gameplay) {
  // Recorded before the watcher starts, so that the removal at exit cannot run ahead of the entry.
  state.started_games.add(pid, std::move(app_id));
  if (pause_during_gameplay) {
    // Counted before the pause, so that a game exiting meanwhile cannot lift it early.
    state.games_pausing_updates.fetch_add(1);
    updates::pause_installs_for_gameplay(state);
    log::info(kLog, "paused update worker because pause_during_gameplay is enabled");
  }
  state.app.hide_main_window();
  try {
    // state is captured by reference and must outlive this thread, which nothing joins.
    std::thread([&state, pid, client_id, pause_during_gameplay] {
      watch_game_exit(state, pid, client_id, pause_during_gameplay);
    }).detach();
  } catch (const std::system_error& e) {
    // No watcher: the game runs unwatched, so the launcher is given back at once.
    log::warn(kLog, "could not start the game's exit watcher", {{"e", e.what()}});
    // The call below gets pid -1, which skips the wait and the removal of the record, so the
    // record is removed here.
    state.started_games.remove(pid);
    watch_game_exit(state, -1, client_id, pause_during_gameplay);
  }
}

void watch_game_exit(AppState& state, pid_t pid, std::optional<std::uint64_t> client_id,
                     bool paused_updates) {
  // The defaults, crashed without an exit code, stay in place for a game ended by a signal; a
  // normal exit overwrites both.
  GameExited exited;
  int status = 0;
  pid_t got = -1;
  if (pid > 0) {
    do {
      got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
  }
  if (got != pid) {
    log::warn(kLog, "failed to wait on game process",
              {{"e", platform::os_error_text(pid > 0 ? errno : ECHILD)}});
  } else if (WIFEXITED(status)) {
    exited.exit_code = WEXITSTATUS(status);
    exited.crashed = *exited.exit_code != 0;
  }
  if (pid > 0) state.started_games.remove(pid);
  if (client_id) state.session_registry->remove_client(*client_id);
  // Only the last of the games that paused the worker lifts the pause.
  if (paused_updates && state.games_pausing_updates.fetch_sub(1) == 1) {
    // fetch_sub returns the count before lowering: with two games the first exit sees 2 and leaves
    // installs paused, the second sees 1 and gets here.
    updates::resume_installs_after_gameplay(state);
    log::info(kLog, "resumed update worker after game exit (auto-pause)");
  }
  log::info(kLog, "game process exited; restoring launcher", {{"payload", exited.text()}});
  state.app.show_main_window();
  if (auto sent = state.app.emit("game-exited", exited.to_json()); !sent) {
    log::warn(kLog, "failed to emit game-exited", {{"e", sent.error()}});
  }
}

}  // namespace orvane::game
