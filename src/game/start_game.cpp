/*
 * Starts custom and store games as child processes and passes each to after_game_start. start_game
 * looks for a custom game first; a store game needs a session token and a Ready target from
 * guard_executable_path. A direct start gets pipes made before the spawn and attached after it,
 * while a start through Easy Anti-Cheat gets none and registers an expected handoff instead. Both
 * kinds of game spawn through build_game_command. A blocked launch returns a note with spawned
 * false, and a failed step returns an error.
 */
#include "game/start_game.hpp"

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "apps/unfinished_install.hpp"
#include "auth/session.hpp"
#include "config/app_config.hpp"
#include "game/exit_watcher.hpp"
#include "game/launch_resolution.hpp"
#include "game/launch_target.hpp"
#include "game/steamvr_handover.hpp"
#include "ipc/attach_channel.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "orvane-ipc/channel/channel_pipes.hpp"
#include "platform/log/log.hpp"
#include "platform/process/spawn.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/state/install_state.hpp"

namespace orvane::game {

namespace log = platform::log;
namespace text = platform::text;

namespace {

constexpr std::string_view kLog = "orvane::game";

std::string path_text(const std::filesystem::path& p) {
  return text::to_utf8_lossy(p.native());
}

// Returns a plain value, so the temporary lock is released before the caller goes on to spawn.
bool read_pause_during_gameplay(AppState& state) {
  return state.settings.lock()->pause_during_gameplay;
}

}  // namespace

// The program's path becomes the first element of argv, followed by the arguments in order. A
// non-null `pipes` must stay open until this returns, because the spawn passes its descriptors on.
std::expected<pid_t, std::string> build_game_command(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::map<std::string, std::string>& env,
                                                     const std::filesystem::path& working_dir,
                                                     const ipc::ChannelPipes* pipes) {
  platform::process::Command command;
  command.argv.push_back(program.string());
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  for (const auto& [k, v] : env) command.env.emplace_back(k, v);
  command.working_dir = working_dir.string();
  if (pipes != nullptr) ipc::pass_child_fds(*pipes, command);
  return platform::process::spawn(command);
}

// The game's own arguments come before those of the request. The executable is checked on disk in
// a dry run as well, so a missing file gives the same note with or without a state.
std::expected<DryRunLaunch, std::string> launch_custom_game(const core::CustomGame& game,
                                                            const LaunchRequest& request,
                                                            AppState* state) {
  DryRunLaunch out;
  out.args = game.args;
  out.args.insert(out.args.end(), request.extra_args.begin(), request.extra_args.end());
  std::filesystem::path dir = game.working_dir.value_or(game.executable.parent_path());
  // A bare file name such as "game" has an empty parent path, so the current directory stands in
  // for it.
  if (dir.empty()) dir = ".";
  out.working_dir = path_text(dir);
  out.env = game.env;
  std::error_code ec;
  // A missing file, or a lookup that fails, is an outcome with a note rather than an error, and
  // `executable` stays unset.
  if (!std::filesystem::exists(game.executable, ec) || ec) {
    log::warn(kLog, "launch blocked: custom game executable not found",
              {{"id", game.id}, {"exe", path_text(game.executable)}});
    out.note = fmt::format("Executable not found: {}. Edit the game to fix its path.",
                           path_text(game.executable));
    return out;
  }
  out.executable = path_text(game.executable);
  if (state == nullptr) {
    out.note = "dry-run: no process spawned";
    return out;
  }
  const bool pause = read_pause_during_gameplay(*state);
  auto pid = build_game_command(game.executable, out.args, out.env, dir, nullptr);
  if (!pid) return std::unexpected(pid.error());
  log::info(kLog, "custom game launched",
            {{"id", game.id}, {"name", game.name}, {"exe", path_text(game.executable)}});
  // No session channel is made for a custom game, so there is no client to pass on.
  after_game_start(*state, game.id, *pid, std::nullopt, pause);
  out.spawned = true;
  return out;
}

std::expected<DryRunLaunch, std::string> start_game(AppState& state, std::string_view app_id,
                                                    const LaunchRequest& request) {
  // The temporary lock on the settings ends with this condition, before the body runs. That
  // matters because launch_custom_game locks the settings again to read the pause setting.
  if (auto custom = core::find_custom_game(*state.settings.lock(), app_id)) {
    return launch_custom_game(*custom, request, &state);
  }
  // Custom games have already returned above, so only store games need a session.
  if (!auth::session_token(*state.session.lock())) {
    return std::unexpected(std::string("Not signed in"));
  }
  LaunchTarget target = guard_executable_path(state, app_id, request);
  // A blocked target never counts as Easy Anti-Cheat, so pipes are made for it too and its
  // reported arguments include the channel argument.
  const bool eac = target.block == LaunchBlock::Ready && target.executable &&
                   is_eac_launcher(*target.executable);
  std::optional<ipc::ChannelPipes> pipes;
  if (!eac) {
    auto made = ipc::create_channel_pipes();
    if (!made) {
      return std::unexpected(fmt::format("Could not create the session channel for the game: {}",
                                         platform::os_error_text(made.error())));
    }
    pipes = std::move(*made);
    // Added before the arguments are copied into the outcome, so what is reported matches what is
    // spawned.
    target.args.push_back(pipes->argument);
  }

  DryRunLaunch out;
  out.args = target.args;
  out.env = target.env;
  out.working_dir = path_text(target.working_dir);
  out.profile_id = target.profile_id;
  const std::string id(app_id);

  if (target.block != LaunchBlock::Ready) {
    std::string note(launch_block_text(target.block));
    const std::string expected = target.executable ? path_text(*target.executable) : std::string();
    switch (target.block) {
      case LaunchBlock::ProfileExecutableMissing:
        log::warn(kLog, "launch blocked: profile executable not found on disk (incomplete install)",
                  {{"game_id", id}, {"expected", expected}});
        break;
      case LaunchBlock::CustomExecutableMissing:
        log::warn(kLog, "launch blocked: custom executable from launch options not found on disk",
                  {{"game_id", id}, {"expected", expected}});
        break;
      case LaunchBlock::UpdateUnfinished:
      case LaunchBlock::RepairUnfinished:
      case LaunchBlock::RollBackUnfinished:
        log::warn(kLog,
                  "launch blocked: the game's last run did not finish putting its files in place",
                  {{"game_id", id}});
        break;
      default: {
        log::warn(kLog,
                  "launch blocked: no launch profile for this platform in cached config and no "
                  "custom executable set",
                  {{"game_id", id}});
        // Without install state the game page offers to resume what the folder holds, and to
        // install into an empty or absent one; the note names the same button.
        auto dir = apps::lookup_game_entry(state, app_id);
        // When the folder does have install state, the note keeps the general text about a missing
        // profile.
        if (!dir ||
            !quarn::has_install_state(quarn::new_installation(*dir, quarn::Platform::linux))) {
          const bool unfinished = dir && apps::holds_unfinished_install(*dir);
          note = std::string(unfinished ? kNotFullyInstalledText : kNotInstalledText);
        }
        break;
      }
    }
    out.note = std::move(note);
    return out;  // the pipes close with `pipes`
  }

  const bool pause = read_pause_during_gameplay(state);
  const std::filesystem::path install_dir = apps::launch_folder(state, app_id);
  std::optional<std::filesystem::path> vr_api;
  // The handover is prepared before the spawn and finished only after a successful one, and only
  // when the preparation returned a path.
  if (app_id == config::kDefaultGameId && target.profile_id) {
    vr_api = prepare_steamvr_handover(state.app.runtime(), install_dir, app_id, *target.profile_id);
  }
  // A null pointer here means the Easy Anti-Cheat case, in which the child gets no channel
  // descriptors.
  auto pid = build_game_command(*target.executable, target.args, target.env, target.working_dir,
                                pipes ? &*pipes : nullptr);
  if (!pid) return std::unexpected(pid.error());
  if (vr_api)
    finish_steamvr_handover(state.app.runtime(), *vr_api, install_dir, *target.executable);

  std::optional<std::uint64_t> client;
  if (eac) {
    std::string name = read_eac_executable(install_dir);
    const auto file = std::filesystem::path(name).filename();
    // Only the last component is kept, so "bin/Pellix.exe" becomes "Pellix.exe". A name ending in
    // "/" has no file name and is left as it was read.
    if (!file.empty()) name = file.string();
    // The process id is that of the bootstrapper just spawned, not of the game it goes on to
    // start. `client` stays empty on this path.
    state.eac_handoffs.expect_handoff(*pid, name, id);
    log::info(kLog, "started the game through Easy Anti-Cheat; expecting it on the session channel",
              {{"bootstrapper", static_cast<long long>(*pid)}, {"game", name}});
  } else {
    // The launcher must drop its copies of the child's ends after the spawn; while it held a write
    // end open, reading from that pipe would not reach end of file when the game exits. This also
    // has to come before the pipes are moved away below.
    ipc::close_child_ends(*pipes);
    client = ipc::attach_launched_game_channel(state.app, id, std::move(*pipes));
  }
  after_game_start(state, id, *pid, client, pause);
  out.spawned = true;
  out.executable = path_text(*target.executable);
  return out;
}

}  // namespace orvane::game
