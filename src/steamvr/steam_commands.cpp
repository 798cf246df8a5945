/*
 * Offers Steam's restart and the state of its library shortcut as two launcher commands. Each
 * handler runs its work as a blocking job on the app's runtime, then answers the call with either
 * an error text or the status as JSON.
 */
#include "steamvr/steam_commands.hpp"

#include <expected>

#include "steamvr/steam_restart.hpp"
#include "platform/runtime/blocking_job.hpp"

namespace orvane::steamvr {

namespace {

using commands::Call;
using commands::Command;
using commands::Mode;

void restart_steam_command(Call& call) {
  // Two results are nested here: the outer one fails when the job itself does, the inner one when
  // the restart is refused or fails. Both must be checked before the status is read.
  auto done = platform::runtime::run_blocking_job(call.app().runtime(),
                                        []() -> std::expected<SteamShortcutStatus, std::string> {
                                          if (auto restarted = restart_steam_to_apply(); !restarted)
                                            return std::unexpected(restarted.error());
                                          // Read in the same job after the restart, so the answer
                                          // shows what is still pending afterwards.
                                          return current_steam_shortcut_status();
                                        });
  if (!done) return call.fail(done.error());
  if (!*done) return call.fail(done->error());
  call.ok((*done)->to_json());
}

void steam_shortcut_status_command(Call& call) {
  auto status = platform::runtime::run_blocking_job(call.app().runtime(),
                                          [] { return current_steam_shortcut_status(); });
  if (!status) return call.fail(status.error());
  call.ok(status->to_json());
}

constexpr Command kCommands[] = {
    {"restart_steam", Mode::blocking, restart_steam_command},
    {"steam_shortcut_status", Mode::blocking, steam_shortcut_status_command},
};

}  // namespace

std::span<const Command> steam_commands() {
  return kCommands;
}

}  // namespace orvane::steamvr
