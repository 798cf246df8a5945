/*
 * Answers the commands on installed apps, the library, custom games and settings. A handler gets
 * the app state, reads its arguments, calls the function that does the work and turns the result
 * into JSON for call.ok, or passes the error text to call.fail. When the state lookup comes back
 * empty, the handler returns without adding an answer of its own. Checks run in order and stop at
 * the first failure, so the caller hears of one error at a time. The table at the end ties command
 * names to handlers and modes, and app_commands hands it out.
 */
#include "apps/app_commands.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "apps/app_list.hpp"
#include "apps/branch_listing.hpp"
#include "apps/custom_games.hpp"
#include "apps/install_locations.hpp"
#include "apps/installed_registry.hpp"
#include "apps/library_listing.hpp"
#include "apps/relocation.hpp"
#include "apps/uninstall.hpp"
#include "game/started_games.hpp"
#include "launcher-core/settings/settings_json.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "settings_view/settings_view.hpp"

namespace orvane::apps {

namespace json = platform::json;
using commands::Call;
using commands::Command;
using commands::Mode;

namespace {

json::Value rows_json(const std::vector<AppListEntry>& rows) {
  json::Value list = json::Value::array();
  for (const auto& row : rows) list.push(row.to_json());
  return list;
}

void list_apps(Call& call) {
  auto state = call.state("appState");
  if (!state) return;
  json::Value rows = json::Value::array();
  {
    // The inner block ends the registry lock before the answer is sent; the rows are complete JSON
    // by then and no longer need it.
    auto registry = state->launcher_state.lock();
    rows = rows_json(list_installed_apps(*registry));
  }
  call.ok(std::move(rows));
}

void get_settings(Call& call) {
  auto state = call.state("appState");
  if (!state) return;
  // Both locks are held until the view is built, so it shows settings and registry as of one
  // moment. Code that holds both at once has to take them in this same order, or two threads can
  // block each other.
  auto settings = state->settings.lock();
  auto registry = state->launcher_state.lock();
  call.ok(build_settings_view(*settings, *registry).to_json());
}

void running_games(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto ids = call.args().text_list("gameIds");
  if (!ids) return call.fail(ids.error());
  // A list of pairs keeps the order of the request and its duplicates: asked for a, b, a with only
  // a running, the answer is a, a.
  std::vector<std::pair<std::string, std::filesystem::path>> dirs;
  for (const auto& id : *ids) {
    // An id with no folder of its own (the empty one) has nothing running from it.
    if (auto dir = lookup_game_entry(*state, id)) dirs.emplace_back(id, std::move(*dir));
  }
  // The job captures state by copy and the folders by move, so it refers to nothing on this
  // handler's stack.
  auto running = platform::runtime::run_blocking_job_within(
      call.app().runtime(), [state, dirs = std::move(dirs)] {
        std::vector<std::string> kept;
        for (const auto& [id, dir] : dirs) {
          if (!game::game_processes(state->started_games, id, dir).empty()) kept.push_back(id);
        }
        return kept;
      });
  // Only a failure of the job itself ends here; a game without processes is simply left out of the
  // list.
  if (!running) return call.fail(fmt::format("Running-games check panicked: {}", running.error()));
  json::Value list = json::Value::array();
  for (const auto& id : *running) list.push(json::Value(id));
  call.ok(std::move(list));
}

void uninstall_app_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto app_id = call.args().text("appId");
  if (!app_id) return call.fail(app_id.error());
  auto rows = uninstall_app(*state, *app_id);
  if (!rows) return call.fail(rows.error());
  // Answers with the rows the uninstall returned, in the same JSON form as list_apps, so the
  // caller needs no second request to refresh its list.
  call.ok(rows_json(*rows));
}

void proposed_install_dir_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto app_id = call.args().text("appId");
  if (!app_id) return call.fail(app_id.error());
  auto dir = proposed_install_dir(*state, *app_id);
  if (!dir) return call.fail(dir.error());
  call.ok(json::Value(*dir));
}

void set_default_install_dir_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto path = call.args().text("path");
  if (!path) return call.fail(path.error());
  auto view = set_default_install_dir(*state, *path);
  if (!view) return call.fail(view.error());
  call.ok(view->to_json());
}

void list_branches_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto game_id = call.args().text("gameId");
  if (!game_id) return call.fail(game_id.error());
  auto branches = list_branches(*state, *game_id);
  if (!branches) return call.fail(branches.error());
  json::Value list = json::Value::array();
  for (const auto& b : *branches) list.push(b.to_json());
  call.ok(std::move(list));
}

void get_library_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto games = get_library(*state);
  if (!games) return call.fail(games.error());
  json::Value list = json::Value::array();
  for (const auto& g : *games) list.push(g.to_json());
  call.ok(std::move(list));
}

void relocate_installed_app_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto app_id = call.args().text("appId");
  if (!app_id) return call.fail(app_id.error());
  // Both arguments are read before the move begins, so a bad parentDir fails the call with the app
  // still where it was.
  auto parent = call.args().text("parentDir");
  if (!parent) return call.fail(parent.error());
  auto dir = relocate_installed_app(*state, *app_id, *parent);
  if (!dir) return call.fail(dir.error());
  call.ok(json::Value(*dir));
}

void take_relocation_notices_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  // Starting from an array makes the answer [] rather than null when there are no notices.
  json::Value list = json::Value::array();
  for (auto& text : take_relocation_notices(*state)) list.push(json::Value(std::move(text)));
  call.ok(std::move(list));
}

// The shared ending of add and update. Turning the game into JSON can fail by itself after the
// operation succeeded, hence the second check.
void answer_game(Call& call, const std::expected<core::CustomGame, std::string>& game) {
  if (!game) return call.fail(game.error());
  auto v = core::custom_game_to_json(*game);
  if (!v) return call.fail(v.error());
  call.ok(std::move(*v));
}

// The `game` argument, read by its own rules; a failure is the argument error text.
std::expected<CustomGameInput, std::string> game_arg(Call& call) {
  auto member = call.args().record("game");
  if (!member) return std::unexpected(std::move(member.error()));
  // The first star unwraps the expected, the second reaches the record it points to. A missing
  // member keeps the argument reader's own text, while a record refused here gets a prefix with
  // the command's name, such as "invalid args `game` for command `add_custom_game`: " and then the
  // reason.
  auto input = custom_game_input_from_json(**member);
  if (!input) {
    return std::unexpected(fmt::format("invalid args `game` for command `{}`: {}", call.name(),
                                       input.error().message));
  }
  return std::move(*input);
}

void add_custom_game_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto input = game_arg(call);
  if (!input) return call.fail(input.error());
  answer_game(call, add_custom_game(*state, *input));
}

void update_custom_game_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  // Read before the game, so when both are bad the error is about the id.
  auto id = call.args().text("id");
  if (!id) return call.fail(id.error());
  auto input = game_arg(call);
  if (!input) return call.fail(input.error());
  answer_game(call, update_custom_game(*state, *id, *input));
}

void remove_custom_game_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto id = call.args().text("id");
  if (!id) return call.fail(id.error());
  auto removed = remove_custom_game(*state, *id);
  if (!removed) return call.fail(removed.error());
  // Success has nothing to report, so the answer is null.
  call.ok(json::Value(nullptr));
}

void list_custom_games_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  json::Value list = json::Value::array();
  for (const auto& g : list_custom_games(*state)) {
    auto v = core::custom_game_to_json(g);
    // One game that cannot be converted fails the whole call; the entries gathered so far are
    // dropped rather than sent as a partial list.
    if (!v) return call.fail(v.error());
    list.push(std::move(*v));
  }
  call.ok(std::move(list));
}

// The handlers are local to this source, so a new one can be reached from outside only once it has
// a row here. The mode belongs to the command: the two listings that are marked network, and
// uninstall and relocation, marked blocking, differ from the mostly async rest.
constexpr Command kCommands[] = {
    {"list_apps", Mode::async, list_apps},
    {"running_games", Mode::async, running_games},
    {"uninstall_app", Mode::blocking, uninstall_app_command},
    {"proposed_install_dir", Mode::async, proposed_install_dir_command},
    {"set_default_install_dir", Mode::async, set_default_install_dir_command},
    {"get_settings", Mode::async, get_settings},
    {"list_branches", Mode::network, list_branches_command},
    {"get_library", Mode::network, get_library_command},
    {"relocate_installed_app", Mode::blocking, relocate_installed_app_command},
    {"take_relocation_notices", Mode::sync, take_relocation_notices_command},
    {"add_custom_game", Mode::async, add_custom_game_command},
    {"update_custom_game", Mode::async, update_custom_game_command},
    {"remove_custom_game", Mode::async, remove_custom_game_command},
    {"list_custom_games", Mode::async, list_custom_games_command},
};

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run and
// callers need no copy.
std::span<const Command> app_commands() {
  return kCommands;
}

}  // namespace orvane::apps
