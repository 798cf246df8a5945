/*
 * Offers self-update as a table of three commands whose handlers fetch the shared SelfUpdateState,
 * start the matching operation and turn its result into the call's answer. The check answers
 * before its handler returns, while download and apply answer from a callback that keeps the call
 * alive through a shared pointer.
 */
#include "self_update/self_update_commands.hpp"

#include "app/app_state.hpp"
#include "self_update/self_update_operations.hpp"

namespace orvane::self_update {

namespace {

std::shared_ptr<SelfUpdateState> self_update_state(commands::Call& call) {
  auto su = call.app().managed().try_get<SelfUpdateState>();
  // Without the state the call is failed here, so a handler that gets null just returns and must
  // not answer again.
  if (!su)
    call.fail("state not managed for field `su` on command `" + std::string(call.name()) + "`");
  return su;
}

void check_command(commands::Call& call) {
  auto su = self_update_state(call);
  if (!su) return;
  // A failed check is still an ok answer: the error travels inside the status.
  call.ok(check_self_update(*su).to_json());
}

void download_command(commands::Call& call) {
  auto su = self_update_state(call);
  if (!su) return;
  download_self_update(call.app(), std::move(su), [call = call.shared_from_this()](auto status) {
    if (!status) return call->fail(status.error());
    call->ok(status->to_json());
  });
}

void apply_command(commands::Call& call) {
  auto su = self_update_state(call);
  if (!su) return;
  auto state = call.state();
  if (!state) return;
  apply_self_update(call.app(), std::move(su), std::move(state),
                    [call = call.shared_from_this()](std::expected<ApplyResult, std::string> r) {
                      if (!r) return call->fail(r.error());
                      switch (r->outcome) {
                        case ApplyOutcome::restarting:
                          // The page goes away with the process and gets no answer.
                          return call->abandon();
                        case ApplyOutcome::held_back:
                          // apply_holding_lock fills `status` for each held-back result, so there
                          // is a value to dereference.
                          return call->ok(r->status->to_json());
                        case ApplyOutcome::nothing_to_do:
                          return call->ok(nullptr);
                      }
                    });
}

constexpr commands::Command kCommands[] = {
    {"check_self_update", commands::Mode::network, check_command},
    {"download_self_update", commands::Mode::async, download_command},
    {"apply_self_update", commands::Mode::async, apply_command},
};

}  // namespace

std::span<const commands::Command> self_update_commands() {
  return kCommands;
}

}  // namespace orvane::self_update
