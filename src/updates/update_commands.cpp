/*
 * Connects the commands for installing, checking, cancelling and discarding to the functions that
 * do the work. A handler takes the app state first, then its arguments, and stops at the first one
 * that fails, so no work starts on half-read input. The outcome goes back through the call as
 * JSON, or as null where there is nothing to tell, and a failure as its text. update_commands
 * hands out the table of names, modes and handlers.
 */
#include "updates/update_commands.hpp"

#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "platform/log/log.hpp"
#include "updates/discard.hpp"
#include "quarn-core/install/install_dir_claims.hpp"
#include "updates/install_request.hpp"
#include "updates/install_runs.hpp"
#include "updates/update_check.hpp"

namespace orvane::updates {

namespace json = platform::json;
namespace log = platform::log;
using commands::Call;
using commands::Command;
using commands::Mode;

namespace {

void install_updates(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto game_id = call.args().text("gameId");
  if (!game_id) return call.fail(game_id.error());
  auto display_name = call.args().text("displayName");
  if (!display_name) return call.fail(display_name.error());
  auto outcome = run_install_request(*state, *game_id, *display_name);
  if (!outcome) return call.fail(outcome.error());
  call.ok(outcome->to_json());
}

void check_for_updates(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto game_id = call.args().text("gameId");
  if (!game_id) return call.fail(game_id.error());
  // Two layers: the outer one fails on a bad argument, the inner optional is passed on as it is,
  // so check_game_update decides what an absent "fresh" means.
  auto fresh = call.args().optional_boolean("fresh");
  if (!fresh) return call.fail(fresh.error());
  auto result = check_game_update(*state, *game_id, *fresh);
  if (!result) return call.fail(result.error());
  call.ok(result->to_json());
}

void cancel_install(Call& call) {
  auto state = call.state();
  if (!state) return;
  // Read before anything is paused, so a call with a bad "discard" leaves running installs alone.
  auto discard = call.args().boolean("discard");
  if (!discard) return call.fail(discard.error());
  pause_installs(*state, *discard);
  call.ok(json::Value(nullptr));
}

void discard_partial_install(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto game_id = call.args().text("gameId");
  if (!game_id) return call.fail(game_id.error());
  auto install_dir = apps::lookup_game_entry(*state, *game_id);
  if (!install_dir) {
    log::warn("orvane::updates", "discard: no install folder for the game",
              {{"error", install_dir.error()}});
    // A game without an install folder has nothing to discard, so the call succeeds with null and
    // only the log tells the difference.
    return call.ok(json::Value(nullptr));
  }
  // Removing files under a running install would break it; that is refused, not logged away.
  auto claim = quarn::claim_install_dir(*install_dir, "a discard");
  if (!claim) return call.fail(claim.error());
  // The claim is a local of this handler and so is still held while the files are removed.
  discard_partial(*state, *game_id, *install_dir);
  call.ok(json::Value(nullptr));
}

constexpr Command kCommands[] = {
    {"install_updates", Mode::network, install_updates},
    {"check_for_updates", Mode::network, check_for_updates},
    {"cancel_install", Mode::async, cancel_install},
    {"discard_partial_install", Mode::async, discard_partial_install},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run of the program.
std::span<const Command> update_commands() {
  return kCommands;
}

}  // namespace orvane::updates
