/*
 * Exposes the auth functions as named commands. A handler takes the application state from its
 * Call, reads any arguments, runs the auth function and replies through ok or fail. The table at
 * the end ties each name to its handler and to the mode it is to run in, and auth_commands() hands
 * that table out. The handlers keep nothing between calls; all lasting state is in AppState.
 */
#include "auth/auth_commands.hpp"

#include "app/app_state.hpp"
#include "auth/account.hpp"
#include "auth/api_keys.hpp"
#include "auth/child_sessions.hpp"
#include "auth/sign_in.hpp"

namespace orvane::auth {

namespace json = platform::json;
using commands::Call;
using commands::Command;
using commands::Mode;

namespace {

// The value is moved into the reply and an error becomes the failure text. Handlers whose auth
// function returns no JSON, such as logout, reply by hand instead.
void answer(Call& call, std::expected<json::Value, std::string> result) {
  if (result) {
    call.ok(std::move(*result));
  } else {
    call.fail(result.error());
  }
}

void begin_login_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto started = begin_login(*state);
  if (!started) return call.fail(started.error());
  call.ok(std::move(*started));
}

void sign_in_reachable_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  // The probe gives a message when sign-in cannot be reached and nothing when it can. An
  // unreachable server is therefore a successful reply with reachable false and the message set,
  // not a failed command.
  const auto unreachable = sign_in_unreachable(*state);
  json::Value out = json::Value::object();
  out.set("reachable", !unreachable);
  out.set("message", unreachable ? json::Value(*unreachable) : json::Value(nullptr));
  call.ok(std::move(out));
}

void cancel_login_command(Call& call) {
  if (auto state = call.state()) {
    cancel_login(*state);
    call.ok(json::Value(nullptr));
  }
}

void current_session_command(Call& call) {
  if (auto state = call.state()) call.ok(current_session(*state).to_json());
}

void fetch_profile_command(Call& call) {
  if (auto state = call.state()) answer(call, fetch_profile(*state));
}

void logout_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  if (auto done = logout(*state); !done) return call.fail(done.error());
  call.ok(json::Value(nullptr));
}

void reveal_credential_command(Call& call) {
  if (auto state = call.state()) answer(call, reveal_credential(*state));
}

void list_api_keys_command(Call& call) {
  if (auto state = call.state()) answer(call, list_api_keys(*state));
}

void create_api_key_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  // Arguments are read one at a time and the first bad one ends the command with its own error, so
  // create_api_key runs only after name, scopes and expiresAt have all been read.
  auto name = call.args().text("name");
  if (!name) return call.fail(name.error());
  auto scopes = call.args().text_list("scopes");
  if (!scopes) return call.fail(scopes.error());
  auto expires = call.args().optional_text("expiresAt");
  if (!expires) return call.fail(expires.error());
  answer(call, create_api_key(*state, *name, *scopes, *expires));
}

void revoke_api_key_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto id = call.args().text("id");
  if (!id) return call.fail(id.error());
  answer(call, revoke_api_key(*state, *id));
}

constexpr Command kCommands[] = {
    // Waits a moment on the browser it starts, off the task workers.
    {"begin_login", Mode::blocking, begin_login_command},
    {"cancel_login", Mode::async, cancel_login_command},
    // Waits up to the probe's limits on a server that may not answer.
    {"sign_in_reachable", Mode::network, sign_in_reachable_command},
    {"current_session", Mode::async, current_session_command},
    {"fetch_profile", Mode::network, fetch_profile_command},
    {"logout", Mode::network, logout_command},
    {"reveal_credential", Mode::network, reveal_credential_command},
    {"list_api_keys", Mode::network, list_api_keys_command},
    {"create_api_key", Mode::network, create_api_key_command},
    {"revoke_api_key", Mode::network, revoke_api_key_command},
};

}  // namespace

// The span points into a static array, so callers may keep it for the life of the process.
std::span<const Command> auth_commands() { return kCommands; }

}  // namespace orvane::auth
