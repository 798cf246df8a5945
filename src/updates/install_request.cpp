#include "updates/install_request.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "apps/running_guard.hpp"
#include "auth/account.hpp"
#include "launcher-core/fs/ensure_dir_writable.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/install/install_dir_claims.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/state/install_state.hpp"
#include "shortcuts/shortcut_sync.hpp"
#include "updates/discard.hpp"
#include "updates/install_runs.hpp"
#include "updates/update_task.hpp"

namespace orvane::updates {

namespace fs = std::filesystem;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::updates";

// Tells the interface that the install waits for the games that play to exit.
void emit_held(AppState& state) {
  auto held = platform::json::Value::object();
  held.set("kind", "held");
  if (auto sent = state.app.emit("update-progress", held); !sent)
    log::warn(kLog, "failed to emit the held install", {{"error", sent.error()}});
}

// One run of the update task: its outcome, or its failure's text, or none when it was stopped.
std::optional<std::expected<InstallOutcome, std::string>> run_once(
    AppState& state, const ActiveRun& run, const std::string& game_id,
    const std::string& display_name, const fs::path& install_dir, const std::string& branch,
    const std::vector<fs::path>& other_dirs) {
  using Answer = std::expected<InstallOutcome, std::string>;
  const auto token = auth::session_token(*state.session.lock());
  if (!token) return Answer(std::unexpected(std::string("Not signed in")));

  UpdateTaskInputs inputs;
  inputs.app = &state.app;
  inputs.api_base_url = state.api_endpoint.current().base_url;
  inputs.token = token;
  inputs.install_dir = install_dir;
  inputs.game_id = game_id;
  inputs.branch = branch;
  inputs.sink = std::make_shared<AppProgressSink>(state.app);
  inputs.pause = run.control()->pause;
  inputs.limiter = state.rate_limiter;
  inputs.tuning = state.install_tuning;
  inputs.cdn_timing = state.cdn_timing;
  inputs.foreign_folders = other_dirs;

  auto job = platform::runtime::run_blocking_job(state.app.runtime(),
                                                 [&inputs] { return run_update_task(inputs); });
  if (!job) return Answer(std::unexpected(fmt::format("Update task panicked: {}", job.error())));

  if (*job) {
    {
      auto registry = state.launcher_state.lock();
      if (auto registered = apps::register_app(*registry, game_id, display_name, install_dir,
                                               (*job)->installed_version_after);
          !registered) {
        log::warn(kLog, "failed to update installed-apps registry after successful install",
                  {{"e", registered.error().chain()}});
      }
    }
    shortcuts::save_shortcut_state(state);
    return Answer(std::move(**job));
  }

  const UpdateTaskError& failure = job->error();
  if (failure.api) auth::apply_session_loss(state, *failure.api, token);
  if (run.paused()) return std::nullopt;
  const std::string message = failure.message();
  log::warn(kLog, "install: failed", {{"app_id", game_id}, {"error", message}});
  return Answer(std::unexpected(message));
}

}  // namespace

std::expected<InstallOutcome, std::string> run_install_request(AppState& state,
                                                               const std::string& game_id,
                                                               const std::string& display_name) {
  auto found = apps::lookup_game_entry(state, game_id);
  if (!found) return std::unexpected(std::move(found.error()));
  const fs::path install_dir = std::move(*found);
  const std::string dir_text = platform::text::to_utf8_lossy(install_dir.native());
  log::info(kLog, "install: requested",
            {{"game_id", game_id}, {"display_name", display_name}, {"install_dir", dir_text}});

  // The other game's updates would sweep this one's files as strangers to its build, and its
  // uninstall would take them along.
  std::vector<fs::path> other_dirs;
  {
    auto registry = state.launcher_state.lock();
    if (auto holder = apps::game_holding(*registry, game_id, install_dir)) {
      log::warn(kLog, "install: refused a folder inside another game's",
                {{"game_id", game_id}, {"install_dir", dir_text}, {"other", holder->app_id}});
      return std::unexpected(fmt::format(
          "Could not install {} in {}: {}. Choose another folder for it, then try again.",
          display_name, dir_text, apps::lies_inside(*holder)));
    }
    // A game already in the folder would lie inside this one's, which could then be neither
    // moved nor uninstalled without it. An installed game that holds another (placed there by
    // hand) still updates around it.
    if (!apps::has_install_state_file(install_dir)) {
      if (auto inside = apps::other_game_inside(*registry, game_id, install_dir)) {
        log::warn(kLog, "install: refused a folder that holds another game's",
                  {{"game_id", game_id}, {"install_dir", dir_text}, {"other", inside->app_id}});
        return std::unexpected(fmt::format(
            "Could not install {} in {}: it already holds {}, installed in {}. Choose another "
            "folder for it, then try again.",
            display_name, dir_text, inside->display_name,
            platform::text::to_utf8_lossy(inside->install_dir.native())));
      }
    }
    // A folder whose state file names another game holds that game's install, registered here
    // or not: a first install there would sweep its files and take its state file over.
    if (!registry->installed_apps.contains(game_id)) {
      const auto recorded =
          quarn::read_install_summary(quarn::new_installation(install_dir, quarn::Platform::linux));
      if (recorded && recorded->game_id != game_id) {
        const auto other = registry->installed_apps.find(recorded->game_id);
        const std::string label = other != registry->installed_apps.end()
                                      ? other->second.display_name
                                      : recorded->game_id;
        log::warn(kLog, "install: refused a folder that holds another game's install",
                  {{"game_id", game_id}, {"install_dir", dir_text}, {"other", recorded->game_id}});
        return std::unexpected(fmt::format(
            "Could not install {} in {}: it already holds the install of {}. Choose another "
            "folder for it, then try again.",
            display_name, dir_text, label));
      }
    }
    other_dirs = apps::other_install_dirs(*registry, game_id);
  }

  // Held to the end: the registry update and a discard belong to this install too.
  auto claim = quarn::claim_install_dir(install_dir, "an install");
  if (!claim) return std::unexpected(std::move(claim.error()));

  if (auto refused =
          apps::refuse_if_running(state.started_games, game_id, install_dir, display_name);
      !refused) {
    return std::unexpected(std::move(refused.error()));
  }

  if (install_dir.has_parent_path()) {
    auto prepared = platform::runtime::run_blocking_job(state.app.runtime(), [parent = install_dir.parent_path()] {
      return core::ensure_dir_writable(parent);
    });
    if (!prepared)
      return std::unexpected(
          fmt::format("Install-directory setup task panicked: {}", prepared.error()));
    if (!*prepared)
      return std::unexpected(
          fmt::format("Cannot prepare install directory: {}", prepared->error()));
  }

  for (;;) {
    // This run's own stop flags, fresh; the stops of other runs in progress stay as they are. A
    // cancel from here on stops this run too.
    const ActiveRun run(state, game_id, display_name);
    const std::string branch =
        core::lookup_selected_branch(*state.settings.lock(), game_id, state.config.content.branch);
    if (!run.held()) {
      auto ran = run_once(state, run, game_id, display_name, install_dir, branch, other_dirs);
      if (ran) return std::move(*ran);
    }
    // Stopped: by a game that plays, which holds the run until it exits, or by the user.
    if (run.held()) {
      log::info(kLog, "install: waiting for the games that play to exit", {{"app_id", game_id}});
      emit_held(state);
      if (state.gameplay_holds.wait(*run.control()) == state::GameplayHolds::Release::resumed) {
        log::info(kLog, "install: resuming after gameplay", {{"game_id", game_id}});
        // The game may have been this one, started meanwhile from outside the launcher.
        if (auto refused =
                apps::refuse_if_running(state.started_games, game_id, install_dir, display_name);
            !refused) {
          return std::unexpected(std::move(refused.error()));
        }
        continue;
      }
    }
    const bool discarded = run.take_discard();
    if (discarded) discard_partial(state, game_id, install_dir);
    log::info(kLog, "install: paused", {{"app_id", game_id}, {"discarded", discarded}});
    return InstallOutcome{"", branch, dir_text, false, std::nullopt, !discarded, discarded};
  }
}

}  // namespace orvane::updates
