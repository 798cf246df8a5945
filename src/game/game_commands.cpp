/*
 * Answers the commands that start a game, list its profiles, preview a start, and read or store
 * launch options. Each handler reads its arguments before it asks for the application state, so a
 * bad argument is reported first. The argument readers report failures through the call themselves
 * and return nothing, which is why a handler then just returns. The table at the end ties command
 * names to handlers, and game_commands hands out a view of it.
 */
#include "game/game_commands.hpp"

#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "commands/args.hpp"
#include "game/dry_run_launch.hpp"
#include "game/launch_options.hpp"
#include "game/launch_resolution.hpp"
#include "game/launch_target.hpp"
#include "game/start_game.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::game {

namespace json = platform::json;

namespace {

struct GameArgs {
  std::string game_id;
  LaunchRequest request;
};

// An empty result means call.fail has already been called here, so the caller must not reply
// again. with_request is false for launch_profiles, which has no use for `req`.
std::optional<GameArgs> read_game_args(commands::Call& call, bool with_request) {
  auto id = call.args().text("gameId");
  if (!id) {
    call.fail(id.error());
    return std::nullopt;
  }
  GameArgs out{std::move(*id), {}};
  if (!with_request) return out;
  auto member = call.args().record("req");
  if (!member) {
    call.fail(member.error());
    return std::nullopt;
  }
  // A null pointer means there is no request to read, so the defaults stay: no profile and no
  // extra arguments.
  if (*member != nullptr) {
    auto req = launch_request_from_json(**member);
    if (!req) {
      call.fail("invalid args `req` for command `" + std::string(call.name()) +
                "`: " + req.error().text());
      return std::nullopt;
    }
    out.request = std::move(*req);
  }
  return out;
}

void launch_game(commands::Call& call) {
  auto args = read_game_args(call, true);
  if (!args) return;
  auto state = call.state();
  if (!state) return;
  auto result = start_game(*state, args->game_id, args->request);
  if (!result) return call.fail(result.error());
  call.ok(result->to_json());
}

void launch_profiles(commands::Call& call) {
  auto args = read_game_args(call, false);
  if (!args) return;
  auto state = call.state();
  if (!state) return;
  json::Value out = json::Value::array();
  // A custom game gets an empty list, not the "Custom executable" entry below, which stands only
  // for other games without linux profiles.
  if (core::find_custom_game(*state->settings.lock(), args->game_id)) return call.ok(out);
  const auto dir = apps::launch_folder(*state, args->game_id);
  for (const auto& p : load_launch_config(dir, quarn::Platform::linux, args->game_id)) {
    // load_launch_config does not drop the profiles of other platforms, so they are skipped here.
    if (p.platform != quarn::Platform::linux) continue;
    json::Value e = json::Value::object();
    e.set("id", p.id);
    e.set("name", p.name);
    out.push(std::move(e));
  }
  // kCustomProfileKey is the id under which resolve_launch looks for stored options when no
  // profile fits the platform, so options saved for this entry can apply at launch.
  if (out.size() == 0) {
    json::Value e = json::Value::object();
    e.set("id", std::string(kCustomProfileKey));
    e.set("name", "Custom executable");
    out.push(std::move(e));
  }
  call.ok(std::move(out));
}

void dry_run_launch(commands::Call& call) {
  auto args = read_game_args(call, true);
  if (!args) return;
  auto state = call.state();
  if (!state) return;
  if (auto custom = core::find_custom_game(*state->settings.lock(), args->game_id)) {
    auto r = launch_custom_game(*custom, args->request, nullptr);
    if (!r) return call.fail(r.error());
    return call.ok(r->to_json());
  }
  LaunchTarget target = guard_executable_path(*state, args->game_id, args->request);
  DryRunLaunch out;
  // Arguments, environment, folder and profile are copied before the block is checked, so that a
  // blocked launch still shows what was resolved.
  out.args = std::move(target.args);
  // Literal text in place of the two channel ends, as a preview opens no channel here.
  out.args.emplace_back("--orvane-launcher-ipc=<read>,<write>");
  out.env = std::move(target.env);
  out.working_dir = platform::text::to_utf8_lossy(target.working_dir.native());
  out.profile_id = std::move(target.profile_id);
  // The executable is dereferenced only when nothing blocks the launch; otherwise the reply
  // carries the reason in its note.
  if (target.block == LaunchBlock::Ready) {
    out.executable = platform::text::to_utf8_lossy(target.executable->native());
    out.note = "dry-run: no process spawned";
  } else {
    out.note = std::string(launch_block_text(target.block));
  }
  call.ok(out.to_json());
}

// The game and profile of the launch-options commands.
std::optional<std::pair<std::string, std::string>> read_profile_args(commands::Call& call) {
  auto game = call.args().text("gameId");
  if (!game) {
    call.fail(game.error());
    return std::nullopt;
  }
  auto profile = call.args().text("profileId");
  if (!profile) {
    call.fail(profile.error());
    return std::nullopt;
  }
  return std::pair{std::move(*game), std::move(*profile)};
}

void get_launch_options_command(commands::Call& call) {
  auto args = read_profile_args(call);
  if (!args) return;
  auto state = call.state();
  if (!state) return;
  call.ok(get_launch_options(*state, args->first, args->second).to_json());
}

void set_launch_options_command(commands::Call& call) {
  auto args = read_profile_args(call);
  if (!args) return;
  auto member = call.args().record("options");
  if (!member) return call.fail(member.error());
  auto options = launch_options_from_json(**member);
  if (!options) {
    return call.fail("invalid args `options` for command `" + std::string(call.name()) +
                     "`: " + options.error().text());
  }
  auto state = call.state();
  if (!state) return;
  auto view = set_launch_options(*state, args->first, args->second, std::move(*options));
  if (!view) return call.fail(view.error());
  call.ok(view->to_json());
}

constexpr commands::Command kCommands[] = {
    {"launch_game", commands::Mode::async, launch_game},
    {"launch_profiles", commands::Mode::async, launch_profiles},
    {"dry_run_launch", commands::Mode::async, dry_run_launch},
    {"get_launch_options", commands::Mode::async, get_launch_options_command},
    {"set_launch_options", commands::Mode::async, set_launch_options_command},
};

}  // namespace

// The span points at a constant array with static lifetime, so callers may keep it.
std::span<const commands::Command> game_commands() {
  return kCommands;
}

}  // namespace orvane::game
