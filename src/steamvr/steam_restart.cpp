/*
 * Applies changes to Steam's library entries only while Steam is not running. A request made while
 * it runs is recorded in a shared watcher state, and one detached thread polls until Steam is gone
 * and then writes the files. A restart on demand does the same sooner: it closes Steam, writes the
 * recorded value and starts Steam again. Two mutexes guard this, one for Steam's files and one for
 * the watcher state; where both are held, the files lock is taken first.
 */
#include "steamvr/steam_restart.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "game/process_scan.hpp"
#include "platform/log/log.hpp"
#include "platform/process/run.hpp"
#include "platform/text/utf8.hpp"
#include "steamvr/steam_client.hpp"
#include "steamvr/steam_library.hpp"
#include "steamvr/steamvr_location.hpp"

namespace orvane::steamvr {

namespace fs = std::filesystem;
namespace log = platform::log;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLog = "orvane::steam";
constexpr auto kWatchInterval = 15s;
constexpr auto kShutdownWait = 30s;
constexpr auto kShutdownPoll = 500ms;

// State shared between requests, the status and the watcher thread, all guarded by the mutex.
// Whenever the mutex is free, a value in desired implies that running is true, so a recorded
// request has a thread to apply it. The reverse does not hold: after a restart has applied the
// value, the thread goes on with nothing to write.
struct ExitWatcher {
  std::mutex mutex;
  std::optional<bool> desired;
  bool running = false;
};

ExitWatcher& watcher() {
  static ExitWatcher w;
  return w;
}

std::optional<bool> peek_desired() {
  std::lock_guard lock(watcher().mutex);
  return watcher().desired;
}

// Once a value is written: nothing waits any more, unless a newer request came meanwhile.
void clear_desired_if(bool written) {
  std::lock_guard lock(watcher().mutex);
  if (watcher().desired == written) watcher().desired.reset();
}

}  // namespace

std::mutex& steam_shortcut_lock() {
  static std::mutex lock;
  return lock;
}

// Both keys are set in every case; an unset member becomes a default JSON value.
platform::json::Value SteamShortcutStatus::to_json() const {
  auto v = platform::json::Value::object();
  v.set("pending", pending ? platform::json::Value(*pending) : platform::json::Value());
  v.set("restart_blocked",
        restart_blocked ? platform::json::Value(*restart_blocked) : platform::json::Value());
  return v;
}

// Both the folder and the name must match: other programs running from Steam's root do not count,
// nor does a Steam of another root.
bool is_steam_running(const fs::path& root) {
  for (const auto& p : game::find_processes_in_dir(root)) {
    if (is_steam_process_name(p.name)) return true;
  }
  return false;
}

std::optional<std::string> steamvr_restart_blocker() {
  auto paths = locate_steamvr();
  // Without a SteamVR installation there is nothing to wait for, so the restart is not blocked.
  if (!paths) return std::nullopt;
  for (const auto& p : game::find_processes_in_dir(paths->runtime / "bin")) {
    if (platform::text::iequals_ascii(p.name, "vrmonitor.exe") ||
        platform::text::iequals_ascii(p.name, "vrserver.exe")) {
      return "Close SteamVR and any Steam games first.";
    }
  }
  return std::nullopt;
}

SteamShortcutResult ensure_steam_shortcut(bool enabled) {
  using Kind = SteamShortcutResult::Kind;
  auto root = find_steam_root();
  if (!root) {
    log::debug(kLog, "steam: not installed; no library shortcut");
    return {Kind::no_steam, {}};
  }
  // Held from the check whether Steam runs until the files are written or the request is recorded.
  // Otherwise the watcher could finish in between and clear a request it had never applied.
  std::lock_guard lock(steam_shortcut_lock());
  if (!is_steam_running(*root)) {
    auto failures = apply_steam_shortcut_everywhere(*root, enabled);
    return {failures.empty() ? Kind::applied : Kind::failed, std::move(failures)};
  }
  if (steam_shortcut_in_place(*root, enabled)) {
    log::debug(kLog, "steam: the library shortcut is already in place", {{"enabled", enabled}});
    return {Kind::already_in_place, {}};
  }
  log::info(kLog, "steam: running; the library shortcut waits for it to exit",
            {{"enabled", enabled}});
  watch_for_steam_exit(*root, enabled);
  return {Kind::waits_for_steam, {}};
}

void watch_for_steam_exit(const fs::path& root, bool enabled) {
  std::lock_guard lock(watcher().mutex);
  // Overwrites an earlier value, and the thread reads this only after Steam has gone: true
  // followed by false leads to one write with false.
  watcher().desired = enabled;
  if (watcher().running) return;
  try {
    // The watcher mutex is held across the start, so the new thread cannot set running to false
    // before the next line sets it to true.
    std::thread(apply_after_steam_exit, root).detach();
    watcher().running = true;
  } catch (const std::system_error& e) {
    // Nothing would apply the request: it is dropped, and the next registration asks again.
    watcher().desired.reset();
    log::warn(kLog, "steam: could not start the exit watcher", {{"error", e.what()}});
  }
}

bool steam_exit_watcher_running() {
  std::lock_guard lock(watcher().mutex);
  return watcher().running;
}

void apply_after_steam_exit(fs::path root) {
  std::unique_lock files(steam_shortcut_lock(), std::defer_lock);
  for (;;) {
    // Sleeps without the files lock, so that requests, restarts and status reads can work between
    // polls.
    std::this_thread::sleep_for(kWatchInterval);
    files.lock();
    // Leaves the loop with the files lock still held; it stays held until the function returns,
    // through the write and the clearing.
    if (!is_steam_running(root)) break;
    files.unlock();
  }
  // Written first, then cleared: whoever reads the status meanwhile still sees the change
  // waiting, never "nothing pending" before the files hold it. Holding the files lock, no new
  // request can come in between.
  const std::optional<bool> value = peek_desired();
  // Empty when a restart or a status read has already settled the request; the thread then just
  // ends.
  if (value) {
    log::info(kLog, "steam: exited; applying the library shortcut", {{"enabled", *value}});
    if (!apply_steam_shortcut_everywhere(root, *value).empty())
      log::warn(kLog, "steam: the library shortcut is not applied everywhere");
  }
  std::lock_guard lock(watcher().mutex);
  // Cleared even if some folders failed: this thread makes one attempt and leaves the failures in
  // the log.
  watcher().desired.reset();
  // Reset under the same lock as the value, so a later request sees that no thread is left and
  // starts a new one.
  watcher().running = false;
}

std::expected<void, std::string> spawn_steam(const fs::path& root,
                                             const std::vector<std::string>& arguments) {
  auto started = platform::process::spawn_detached(steam_command(root, arguments));
  if (!started) return std::unexpected(started.error());
  return {};
}

std::expected<void, std::string> restart_steam_to_apply() {
  if (auto blocked = steamvr_restart_blocker()) return std::unexpected(*blocked);
  auto root = find_steam_root();
  if (!root) return std::unexpected(std::string("Steam isn't installed."));
  {
    std::lock_guard lock(watcher().mutex);
    // With nothing pending this succeeds at once and leaves Steam running.
    if (!watcher().desired) return {};
  }
  const bool was_running = is_steam_running(*root);
  // If Steam is not running, the change is written straight away and Steam is not started
  // afterwards.
  if (was_running) {
    log::info(kLog, "steam: restarting it to apply the library shortcut");
    if (auto asked = spawn_steam(*root, {"-shutdown"}); !asked)
      return std::unexpected("Couldn't ask Steam to close: " + asked.error());
    const auto deadline = std::chrono::steady_clock::now() + kShutdownWait;
    while (is_steam_running(*root)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        log::warn(kLog, "steam: still running 30 s after -shutdown");
        // The request stays recorded, so the watcher still applies it when Steam exits later.
        return std::unexpected(std::string(
            "Steam didn't close within 30 seconds. The change applies once Steam exits."));
      }
      std::this_thread::sleep_for(kShutdownPoll);
    }
  }
  // Taken only after the wait, since the watcher needs this lock for its own polls. It may have
  // applied the value by now, which is why the value is read again below.
  std::lock_guard files(steam_shortcut_lock());
  bool failed = false;
  if (auto value = peek_desired()) {
    if (!apply_steam_shortcut_everywhere(*root, *value).empty()) {
      // Records the value again, so that the next exit of Steam brings another attempt.
      watch_for_steam_exit(*root, *value);
      failed = true;
    } else {
      clear_desired_if(*value);
    }
  }
  // Steam is started again even when the write failed, because this call closed it.
  if (was_running) {
    if (auto started = spawn_steam(*root, {}); !started) {
      log::warn(kLog, "steam: could not start it again", {{"error", started.error()}});
      return std::unexpected("Couldn't start Steam again (" + started.error() +
                             "). Start it yourself.");
    }
  }
  if (failed) {
    return std::unexpected(
        std::string("Steam restarted, but its library files couldn't be updated. The launcher log "
                    "has the details."));
  }
  log::info(kLog, "steam: restarted with the library shortcut applied");
  return {};
}

SteamShortcutStatus current_steam_shortcut_status() {
  std::optional<bool> desired;
  {
    std::lock_guard lock(watcher().mutex);
    desired = watcher().desired;
  }
  if (!desired) return {};
  {
    // Only tries the lock, so a status read does not wait behind a write or a restart. If the lock
    // is taken, the change is reported as still pending.
    std::unique_lock files(steam_shortcut_lock(), std::try_to_lock);
    if (files.owns_lock()) {
      if (auto root = find_steam_root(); root && steam_shortcut_in_place(*root, *desired)) {
        std::lock_guard lock(watcher().mutex);
        // Clears the value only if it is still the one checked against the files, so a different
        // newer request survives.
        if (watcher().desired == desired) watcher().desired.reset();
        return {};
      }
    }
  }
  return {desired, steamvr_restart_blocker()};
}

}  // namespace orvane::steamvr
