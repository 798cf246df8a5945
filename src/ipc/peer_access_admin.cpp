/*
 * Builds the access screen's snapshot and takes grants away again, for one process, for unsigned
 * programs, for a project or for a whole account. Grants and waiting prompts live in
 * state.peer_access, attached clients in state.session_registry, and the always-allowed list in
 * the settings behind their lock. Revocation by group first collects process keys and then goes
 * through revoke_peer_grant for each, so removing the grant, ending the sessions and telling the
 * interface stay together. Sign-out instead clears everything in one sweep.
 */
#include "ipc/peer_access_admin.hpp"

#include <charconv>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "ipc/peer_access_flow.hpp"
#include "launcher-core/settings/settings_json.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "orvane-ipc/access/peer_access.hpp"
#include "orvane-ipc/channel/protocol.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "orvane-ipc/identity/process_identity.hpp"
#include "orvane-ipc/policy/peer_policy.hpp"
#include "platform/log/log.hpp"

namespace orvane::ipc {

namespace json = platform::json;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::ipc";

// The expiry comes from the always-allowed list and not from the grant. It stays null for a grant
// that is not standing, has no path from the command line, or whose project has left the list.
json::Value grant_json(const GrantRecord& g, const std::vector<core::AllowedProject>& allowed,
                       bool connected) {
  const auto& verified_path = g.identity.project_path_from_command_line;
  json::Value expires(nullptr);
  if (g.standing && verified_path) {
    for (const auto& entry : allowed) {
      if (project_paths_equal(entry.project_path, *verified_path)) {
        expires = json::Value(static_cast<long long>(allowed_project_expiry(entry)));
        break;
      }
    }
  }
  json::Value v = json::Value::object();
  v.set("identity", to_json(g.identity));
  v.set("grantedAt", static_cast<long long>(g.granted_at));
  v.set("purpose", text_or_null(g.purpose));
  v.set("clientName", text_or_null(g.client_name));
  // The path read from the command line wins over the one stored with the grant;
  // projectPathVerified tells the interface which of the two it got.
  v.set("projectPath", text_or_null(verified_path ? verified_path : g.project_path));
  v.set("projectPathVerified", verified_path.has_value());
  v.set("standing", g.standing);
  v.set("expiresAt", std::move(expires));
  v.set("connected", connected);
  return v;
}

void emit_peers_changed(AppState& state) {
  static_cast<void>(state.app.emit("peers-changed", nullptr));
}

}  // namespace

json::Value drop_expired_allowed_projects(AppState& state) {
  // A process is identified by pid and start time together, so a grant does not pass to a later
  // program that was given the same pid.
  state.peer_access->prune([](ProcessKey k) { return process_started_at(k.pid, k.start_time); });
  bool enabled = false;
  std::vector<core::AllowedProject> allowed;
  {
    // The lock covers only the clean-up and the copying. The grant and session look-ups below work
    // on the copies, so they run without holding the settings.
    auto settings = state.settings.lock();
    const std::int64_t now = unix_now();
    const auto removed = std::erase_if(
        settings->allowed_projects,
        [&](const core::AllowedProject& e) { return allowed_project_expired(e, now); });
    if (removed > 0) {
      // A failed save is only logged. The entries are already gone from the settings in memory, so
      // the snapshot is built without them either way.
      if (auto saved = core::save_settings(*settings); !saved) {
        log::warn(kLog, "could not drop expired allowed projects",
                  {{"error", saved.error().message()}});
      }
    }
    enabled = settings->session_channel_enabled;
    allowed = settings->allowed_projects;
  }
  json::Value pending = json::Value::array();
  for (const auto& r : state.peer_access->pending()) pending.push(to_json(r));
  json::Value granted = json::Value::array();
  for (const auto& g : state.peer_access->grants()) {
    const bool connected =
        state.session_registry->process_is_attached(g.identity.pid, g.identity.start_time);
    granted.push(grant_json(g, allowed, connected));
  }
  json::Value projects = json::Value::array();
  for (const auto& p : allowed) projects.push(core::allowed_project_to_json(p));
  json::Value v = json::Value::object();
  v.set("channel", to_json(channel_status(state.session_channel, enabled)));
  v.set("pending", std::move(pending));
  v.set("granted", std::move(granted));
  v.set("allowedProjects", std::move(projects));
  return v;
}

bool revoke_peer_grant(AppState& state, std::int32_t pid, std::uint64_t start_time) {
  // The grant goes before the sessions end. In the opposite order a program that reconnects at
  // once would still be let in by try_auto_grant, which accepts an existing grant. Sessions are
  // ended and the event is sent even when no grant was found; the result reports only the grant.
  const bool removed = state.peer_access->remove_grant({pid, start_time});
  if (removed) log::warn(kLog, "access grant revoked by the user", {{"pid", pid}});
  state.session_registry->end_sessions_of_process(pid, start_time, kEndedAccessRevoked);
  emit_peers_changed(state);
  return removed;
}

void revoke_all_grants(AppState& state) {
  // Covers only grants whose signature state is unsigned_; those in another state, such as
  // verified, stay. The keys are collected first, so the loop does not walk the grants while
  // revoke_peer_grant removes them.
  const auto unsigned_grants = state.peer_access->grants_where([](const GrantRecord& g) {
    return g.identity.signature.state == SignatureVerdict::State::unsigned_;
  });
  for (const auto& k : unsigned_grants) revoke_peer_grant(state, k.pid, k.start_time);
}

std::expected<void, std::string> forget_allowed_project(AppState& state, const std::string& path) {
  {
    // The project leaves the list before its grants are revoked; otherwise try_auto_grant could
    // match the entry and grant the same process again. The block ends the lock before the
    // revocations start.
    auto settings = state.settings.lock();
    const auto removed = std::erase_if(
        settings->allowed_projects,
        [&](const core::AllowedProject& e) { return project_paths_equal(e.project_path, path); });
    if (removed == 0) return std::unexpected(std::string("That project is not on the list"));
    if (auto saved = core::save_settings(*settings); !saved)
      return std::unexpected(saved.error().message());
  }
  log::warn(kLog, "project removed from the always-allowed list",
            {{"project", escape_for_log(path)}});
  // Only standing grants with this command-line path are chosen. A program of the same project
  // that was allowed once keeps its grant.
  const auto standing = state.peer_access->grants_where([&](const GrantRecord& g) {
    const auto& p = g.identity.project_path_from_command_line;
    return g.standing && p && project_paths_equal(*p, path);
  });
  for (const auto& k : standing) revoke_peer_grant(state, k.pid, k.start_time);
  emit_peers_changed(state);
  return {};
}

void forget_grants_of_account(AppState& state) {
  // The grants go first, so that a client unmarked below cannot regain access through has_grant.
  // The clients stay attached and lose only their granted mark; those without a peer process are
  // skipped.
  state.peer_access->clear_grants();
  for (const auto& client : state.session_registry->list_clients()) {
    if (client->has_peer()) set_client_granted(*client, false);
  }
  // A prompt answered now would grant a program a session it did not ask under.
  for (const auto& request : state.peer_access->pending())
    withdraw_access_request(state, request.request_id, kWithdrawnSignedOut);
  emit_peers_changed(state);
}

// The whole text must be a number: "+123" gives 123, while "12a" stops before the end and
// "18446744073709551616" overflows 64 bits, so both give nullopt. Only one plus sign is removed,
// so "++5" fails the digit check.
std::optional<std::uint64_t> parse_start_time(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace orvane::ipc
