/*
 * Takes a launch link from its arrival to a running game or a notification.
 * spawn_launch_link_handler moves the work to a runtime task, where handle_steamvr_launch_link
 * takes the single admission and runs the steps in order: find the game's name, stop if it already
 * runs, update it when signed in, pick a profile for the mode, and start it. Without a session
 * only the default game is started, through start_game_without_session. The admission is one
 * process-wide flag, held until the handler returns.
 */
#include "game/launch_link_handler.hpp"

#include <atomic>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "auth/session.hpp"
#include "config/app_config.hpp"
#include "game/exit_watcher.hpp"
#include "game/launch_resolution.hpp"
#include "game/launch_target.hpp"
#include "game/start_game.hpp"
#include "game/started_games.hpp"
#include "game/steamvr_handover.hpp"
#include "game/vr_profile.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/utf8.hpp"
#include "updates/install_request.hpp"
#include "updates/update_check.hpp"

namespace orvane::game {

namespace fs = std::filesystem;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::game";

// One launch link is handled at a time; a second one is dropped, not queued.
std::atomic<bool> launch_link_in_flight{false};

std::string path_text(const fs::path& p) {
  return platform::text::to_utf8_lossy(p.native());
}

// Brings the game up to date first; every failure is logged and the launch goes on.
void update_first(AppState& state, const std::string& game_id, const std::string& name) {
  auto checked = updates::check_game_update(state, game_id, std::nullopt);
  if (!checked) {
    log::warn(kLog, "steamvr launch: update check failed", {{"error", checked.error()}});
    return;
  }
  // Null for every other check result, which leaves nothing to install.
  const auto* available = std::get_if<updates::UpdateCheckResult::Available>(&checked->value);
  if (available == nullptr) return;
  log::info(kLog, "steamvr launch: updating first",
            {{"available_version", available->available_version}});
  // The launch waits for this call and goes on whether it fails, finishes or reports itself
  // paused.
  auto outcome = updates::run_install_request(state, game_id, name);
  if (!outcome) {
    log::warn(kLog, "steamvr launch: update failed; launching what is installed",
              {{"error", outcome.error()}});
    return;
  }
  if (outcome->installed_version_after) {
    log::info(kLog, "steamvr launch: update finished",
              {{"installed", *outcome->installed_version_after}, {"paused", outcome->paused}});
  } else {
    log::info(kLog, "steamvr launch: update finished", {{"paused", outcome->paused}});
  }
}

void run_launch_link(AppState& state, const LaunchLink& link) {
  const std::string& id = link.game_id;
  std::optional<std::string> name;
  {
    // The name is copied out and the lock dropped at the end of this block, before the update and
    // the start, which can take long and work on the same state.
    auto registry = state.launcher_state.lock();
    if (auto it = registry->installed_apps.find(id); it != registry->installed_apps.end())
      name = it->second.display_name;
  }
  if (!name) {
    // The default game may go on without a registry entry, under its built-in name; any other id
    // without one ends here with the window shown.
    if (id != config::kDefaultGameId) {
      log::warn(kLog, "launch link names a game that is not installed; ignored");
      state.app.show_main_window();
      return;
    }
    name = std::string(config::kDefaultGameName);
  }
  // A game without a folder (no library folder set) cannot be running from one, but may still
  // run as a process the launcher started.
  const auto install_dir = apps::lookup_game_entry(state, id);
  if (!game_processes(state.started_games, id, install_dir.value_or(fs::path())).empty()) {
    log::info(kLog, "steamvr launch: the game is already running");
    return;
  }
  const bool signed_in = auth::session_token(*state.session.lock()).has_value();
  if (signed_in) update_first(state, id, *name);

  LaunchRequest request;
  // Without a mode, a folder or a fitting profile the request names no profile, and the choice is
  // left to the start.
  if (link.mode && install_dir)
    request.profile_id = pick_profile_for_mode(*install_dir, id, *link.mode);

  std::expected<DryRunLaunch, std::string> started;
  if (signed_in) {
    started = start_game(state, id, request);
  } else if (id == config::kDefaultGameId) {
    log::info(kLog, "steamvr launch: no session; the client will sign itself in");
    started = start_game_without_session(state, id, request);
  } else {
    notify_launch_not_started(state, *name, "Sign in to the launcher to start it.");
    return;
  }
  // Three endings: an error, a started process, or a launch that did not spawn and may explain
  // itself in its note.
  if (!started) {
    notify_launch_not_started(state, *name, started.error());
  } else if (started->spawned) {
    log::info(kLog, "steamvr launch: started", {{"profile", started->profile_id.value_or("")}});
  } else {
    notify_launch_not_started(state, *name,
                              started->note.value_or("Open the launcher to start it."));
  }
}

}  // namespace

// exchange sets the flag and returns its old value in one step, so of two handlers arriving
// together only the one that saw false is admitted.
LaunchLinkAdmission::LaunchLinkAdmission() : admitted_(!launch_link_in_flight.exchange(true)) {}

LaunchLinkAdmission::~LaunchLinkAdmission() {
  // A refused handler must leave the flag alone, or its end would let a third one in while the
  // first still runs.
  if (admitted_) launch_link_in_flight.store(false);
}

void spawn_launch_link_handler(AppState& state, const LaunchLink& link) {
  // The link is captured by value because the task can outlive the caller's object; state is
  // captured by reference and must outlive the task.
  state.app.runtime().spawn([&state, link] { handle_steamvr_launch_link(state, link); });
}

void handle_steamvr_launch_link(AppState& state, const LaunchLink& link) {
  // Declared outside the try block, so the flag stays set until a failure has been logged.
  const LaunchLinkAdmission admission;
  if (!admission.admitted()) {
    log::info(kLog, "steamvr launch: one is already being handled");
    return;
  }
  try {
    run_launch_link(state, link);
  } catch (const std::exception& e) {
    log::warn(kLog, "steamvr launch: the launch link failed", {{"error", e.what()}});
  }
}

// Searches the linux profiles in config order, so the first match wins. For vr the text search
// covers the whole list before is_vr_profile is tried: with a plain VR profile first and one
// mentioning openvr second, the second is returned. No match gives no id.
std::optional<std::string> pick_profile_for_mode(const fs::path& install_dir,
                                                 std::string_view game_id, LaunchMode mode) {
  std::vector<quarn::LaunchProfile> candidates;
  for (auto& p : load_launch_config(install_dir, quarn::Platform::linux, game_id)) {
    if (p.platform == quarn::Platform::linux) candidates.push_back(std::move(p));
  }
  if (mode == LaunchMode::vr) {
    for (const auto& p : candidates) {
      const std::string mention = profile_mention_text(p);
      if (mention.find("openvr") != std::string::npos ||
          mention.find("steamvr") != std::string::npos)
        return p.id;
    }
    for (const auto& p : candidates) {
      if (is_vr_profile(p)) return p.id;
    }
    return std::nullopt;
  }
  for (const auto& p : candidates) {
    if (!is_vr_profile(p)) return p.id;
  }
  return std::nullopt;
}

std::expected<DryRunLaunch, std::string> start_game_without_session(AppState& state,
                                                                    std::string_view game_id,
                                                                    const LaunchRequest& request) {
  const LaunchTarget target = guard_executable_path(state, game_id, request);
  DryRunLaunch out;
  out.args = target.args;
  out.env = target.env;
  out.working_dir = path_text(target.working_dir);
  out.profile_id = target.profile_id;
  // A blocked launch is returned as a value, not as an error; run_launch_link shows its note in
  // the notification.
  if (target.block != LaunchBlock::Ready) {
    out.note = std::string(launch_block_text(target.block));
    return out;
  }
  const bool pause = state.settings.lock()->pause_during_gameplay;
  const fs::path install_dir = apps::launch_folder(state, game_id);
  // Filled only for the default game with a known profile. It carries the handover prepared before
  // the start to the finishing call, which runs only once a process exists.
  std::optional<fs::path> vr_api;
  if (game_id == config::kDefaultGameId && target.profile_id) {
    vr_api =
        prepare_steamvr_handover(state.app.runtime(), install_dir, game_id, *target.profile_id);
  }
  auto pid =
      build_game_command(*target.executable, target.args, target.env, target.working_dir, nullptr);
  if (!pid) return std::unexpected(pid.error());
  if (vr_api)
    finish_steamvr_handover(state.app.runtime(), *vr_api, install_dir, *target.executable);
  log::info(kLog, "game launched without a session",
            {{"game_id", std::string(game_id)}, {"exe", path_text(*target.executable)}});
  // This start has no session channel, so there is no client to remove at exit. From here on,
  // waiting for the pid is the watcher's task.
  after_game_start(state, std::string(game_id), *pid, std::nullopt, pause);
  out.spawned = true;
  out.executable = path_text(*target.executable);
  return out;
}

void notify_launch_not_started(AppState& state, std::string_view display_name,
                               std::string_view detail) {
  log::warn(kLog, "steamvr launch: not started", {{"detail", detail}});
  state.app.show_main_window();
  // A notification that cannot be shown is dropped without a word.
  (void)state.app.notify_desktop(fmt::format("{} couldn't start", display_name), detail);
}

}  // namespace orvane::game
