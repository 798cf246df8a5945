/*
 * Exposes answering a call, joining an instance and taking a kept call link as named commands. The
 * first two read their arguments, fail on a bad one before asking for the state, and answer with
 * how the request reached the game.
 */
#include "calls/call_commands.hpp"

#include "calls/call_link.hpp"
#include "calls/game_notices.hpp"

namespace orvane::calls {

namespace json = platform::json;
using commands::Call;

namespace {

void answer_forward(Call& call, const std::expected<ForwardResult, std::string>& result) {
  if (!result) return call.fail(result.error());
  call.ok(json::Value(*result == ForwardResult::sent ? "sent" : "launched"));
}

void answer_call_command(Call& call) {
  auto id = call.args().text("callId");
  if (!id) return call.fail(id.error());
  auto state = call.state();
  if (!state) return;
  answer_forward(call, answer_call(*state, *id));
}

void join_instance_command(Call& call) {
  auto id = call.args().text("instanceId");
  if (!id) return call.fail(id.error());
  // Two layers: the outer one is a reading error, the inner one is empty when no label was given,
  // which is allowed.
  auto label = call.args().optional_text("label");
  if (!label) return call.fail(label.error());
  auto state = call.state();
  if (!state) return;
  answer_forward(call, join_instance(*state, *id, std::move(*label)));
}

void call_take_link_command(Call& call) {
  // Taking the id also clears it, so a second call answers null until another link arrives.
  auto id = take_pending_call_link();
  call.ok(id ? json::Value(*id) : json::Value(nullptr));
}

constexpr commands::Command kCommands[] = {
    {"answer_call", commands::Mode::async, answer_call_command},
    {"join_instance", commands::Mode::async, join_instance_command},
    {"call_take_link", commands::Mode::sync, call_take_link_command},
};

}  // namespace

std::span<const commands::Command> call_commands() {
  return kCommands;
}

}  // namespace orvane::calls
