/*
 * Turns the access screen's calls into operations on prompts, grants and the always-allowed list.
 * Each handler reads its arguments one at a time and stops at the first bad one, before anything
 * is changed. After a successful change it answers with a fresh snapshot, so the interface needs
 * no second call to redraw.
 */
#include "ipc/peer_access_commands.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "ipc/peer_access_admin.hpp"
#include "ipc/peer_access_flow.hpp"
#include "platform/json/serialize.hpp"

namespace orvane::ipc {

namespace {

using commands::Call;

void list_peer_access(Call& call) {
  auto state = call.state();
  if (!state) return;
  call.ok(drop_expired_allowed_projects(*state));
}

void respond_peer_access(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto id = call.args().u64("requestId");
  if (!id) return call.fail(id.error());
  auto text = call.args().text("decision");
  if (!text) return call.fail(text.error());
  auto decision = parse_access_decision(*text);
  if (!decision) {
    std::string quoted;
    // The rejected text is quoted as JSON, so quotes and control characters in it arrive escaped
    // in the message.
    platform::json::append_quoted(quoted, *text);
    return call.fail(fmt::format("Unknown decision {}; expected once, always, or deny", quoted));
  }
  // An error here does not always mean that nothing happened: when only saving an "always" answer
  // fails, the grant already stands.
  if (auto done = decide_access_request(*state, *id, *decision); !done)
    return call.fail(done.error());
  call.ok(drop_expired_allowed_projects(*state));
}

void revoke_peer_access(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto pid = call.args().u32("pid");
  if (!pid) return call.fail(pid.error());
  // The start time travels as text because a JSON number read as a double loses exactness above
  // 2^53.
  auto started = call.args().text("startedAt");
  if (!started) return call.fail(started.error());
  auto start_time = parse_start_time(*started);
  if (!start_time) return call.fail("startedAt is not a process start time");
  // Whether a grant was there is ignored; revoking one that has already gone still answers with
  // the current snapshot.
  static_cast<void>(revoke_peer_grant(*state, static_cast<std::int32_t>(*pid), *start_time));
  call.ok(drop_expired_allowed_projects(*state));
}

void remove_allowed_project(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto path = call.args().text("projectPath");
  if (!path) return call.fail(path.error());
  if (auto done = forget_allowed_project(*state, *path); !done) return call.fail(done.error());
  call.ok(drop_expired_allowed_projects(*state));
}

}  // namespace

void list_peer_access_command(Call& call) {
  list_peer_access(call);
}
void respond_peer_access_command(Call& call) {
  respond_peer_access(call);
}
void revoke_peer_access_command(Call& call) {
  revoke_peer_access(call);
}
void remove_allowed_project_command(Call& call) {
  remove_allowed_project(call);
}

}  // namespace orvane::ipc
