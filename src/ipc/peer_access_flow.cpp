/*
 * Carries a program's request for the session from the first check to the user's answer.
 * request_peer_access runs on the client's thread: it applies the policy, tries an automatic
 * grant, then enters a pending request and sleeps on an AnswerSlot. decide_access_request runs for
 * the user's answer, takes the request out of state.peer_access, records the outcome and wakes the
 * waiters through their slots. withdraw_access_request ends a request without an answer. Taking or
 * dropping the pending entry settles which side finishes a request, so the others find it gone.
 */
#include "ipc/peer_access_flow.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "auth/account.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "orvane-ipc/access/peer_access.hpp"
#include "orvane-ipc/channel/channel_client.hpp"
#include "orvane-ipc/channel/rpc_codes.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "orvane-ipc/identity/process_identity.hpp"
#include "orvane-ipc/policy/peer_policy.hpp"
#include "orvane-ipc/session/session_mint_error.hpp"
#include "platform/log/log.hpp"

namespace orvane::ipc {

namespace log = platform::log;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLog = "orvane::ipc";
// Longest peer-supplied name put into a notification.
constexpr std::size_t kNotificationNameLimit = 80;
// Added to unix_now() for an entry's expires_at: approved at 1000, it expires at 2593000.
constexpr std::int64_t kAlwaysAllowedFor = 2592000;

// A failed event is logged and otherwise ignored, so the access decision does not depend on the
// webview listening.
void emit(AppState& state, std::string_view event, const platform::json::Value& payload) {
  if (auto sent = state.app.emit(event, payload); !sent) {
    log::warn(kLog, "could not tell the webview about the access request",
              {{"error", sent.error()}});
  }
}

std::string log_text(const std::optional<std::string>& text) {
  return text ? escape_for_log(*text) : std::string();
}

// Still running: the same process, and not only a zombie waiting to be reaped.
bool process_running(ProcessKey key) {
  // This check also catches a pid that now belongs to another process, before its stat file is
  // read.
  if (!process_started_at(key.pid, key.start_time)) return false;
  std::ifstream in(fmt::format("/proc/{}/stat", key.pid));
  std::string line;
  std::getline(in, line);
  // The program name stands in parentheses and may itself contain ")", so the search runs from the
  // end. In "42 (a) b) S 1" the last ")" is followed by a space and then the state, S.
  const auto close = line.rfind(')');
  // A stat line that cannot be read or is too short counts as running, so a failed read alone does
  // not withdraw a request.
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  const char s = line[close + 2];
  return s != 'Z' && s != 'X';
}

void show_prompt(AppState& state, const AccessRequest& request) {
  const auto& p = request.identity;
  log::info(kLog, "a connected program is asking to use the session; prompting",
            {{"request", static_cast<unsigned long long>(request.request_id)},
             {"pid", p.pid},
             {"image", escape_for_log(p.image_path)},
             {"signer", escape_for_log(p.signature.text)},
             {"project", log_text(p.project_path_from_command_line)},
             {"claimed_project", log_text(request.project_path_claimed)},
             {"client", log_text(request.client_name)}});
  emit(state, "peer-access-request", to_json(request));
  state.app.show_main_window();
  state.app.raise_main_window();
  // The name is cut before it is escaped; the other way round the cut could fall inside an entity
  // such as "&amp;". Without a name the pid stands in.
  const std::string who =
      p.image_name.empty() ? fmt::format("process {}", p.pid)
                           : escape_markup(cut_to_characters(p.image_name, kNotificationNameLimit));
  // The notification is only an extra hint, so its result is ignored; the event and the raised
  // window have already shown the prompt.
  static_cast<void>(state.app.notify_desktop(
      "A program wants to use your Orvane session",
      fmt::format("{} is asking for access. Open the launcher to allow or refuse it.", who)));
}

AccessRefusal not_granted(std::string detail) {
  return {kNotGranted, std::move(detail)};
}

// A grant ends with the account: while nobody is signed in there is nothing to ask the user for.
bool signed_out(AppState& state) {
  return !auth::session_token_blocking(state).has_value();
}

AccessRefusal no_session() {
  const SessionMintError e{SessionMintError::Kind::no_session, {}};
  return {e.code(), e.message()};
}

// Waits for the answer to request `id`, looking now and then whether the program still runs,
// whether its connection is still there and whether the time is up.
std::expected<void, AccessRefusal> wait_for_answer(AppState& state, ChannelClient& client,
                                                   const PeerProcess& process, std::uint64_t id,
                                                   const std::shared_ptr<AnswerSlot>& slot,
                                                   std::chrono::steady_clock::time_point deadline) {
  const auto& services = state.channel_services;
  for (;;) {
    // Wakes on an answer or after prompt_poll. An answer or closing is handled before the checks
    // below, so a decision that has arrived wins over an exit or a passed deadline.
    const auto wait = slot->wait_for(services.prompt_poll);
    if (wait.outcome == AnswerSlot::Outcome::answered) {
      if (wait.decision == AccessDecision::deny)
        return std::unexpected(not_granted("access was declined in the launcher"));
      set_client_granted(client, true);
      return {};
    }
    if (wait.outcome == AnswerSlot::Outcome::closed) {
      // Withdrawn at sign-out, or by another waiter of the same process.
      if (signed_out(state)) return std::unexpected(no_session());
      return std::unexpected(not_granted(std::string(kNotAnswered)));
    }
    // The request belongs to the process, so its exit withdraws it for every waiter and not just
    // for this connection.
    if (!process_running(key_of(process))) {
      withdraw_access_request(state, id, "exited");
      return std::unexpected(not_granted(std::string(kNotAnswered)));
    }
    // The hang-up probe is optional; without one, the wait ends only by answer, closing, exit or
    // deadline.
    if (client.peer && client.peer->hung_up && client.peer->hung_up()) {
      // A connection that closes as its program ends: give the exit a moment to show.
      std::this_thread::sleep_for(100ms);
      if (!process_running(key_of(process))) {
        withdraw_access_request(state, id, "exited");
      } else if (state.peer_access->leave_pending(id, slot)) {
        log::info(kLog, "access request withdrawn",
                  {{"request", static_cast<unsigned long long>(id)}, {"reason", "disconnected"}});
        emit(state, "peer-access-withdrawn", withdrawal_json(id, "disconnected"));
      }
      return std::unexpected(not_granted(std::string(kNotAnswered)));
    }
    // Each waiter brings its own deadline, and the first to pass withdraws the request they share.
    if (state.peer_access->monotonic_now() >= deadline) {
      withdraw_access_request(state, id, "expired");
      return std::unexpected(not_granted(std::string(kNotAnswered)));
    }
  }
}

}  // namespace

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands of inserted entities are not escaped again: "<b>"
  // becomes "&lt;b&gt;".
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool try_auto_grant(AppState& state, const PeerProcess& process) {
  // An existing grant is enough by itself; neither the list nor the policy is consulted again.
  if (state.peer_access->has_grant(key_of(process))) return true;
  bool dev_mode = false;
  std::optional<core::AllowedProject> matched;
  {
    auto settings = state.settings.lock();
    dev_mode = settings->dev_mode;
    const std::int64_t now = unix_now();
    // Taken by reference, so last_used_at changes in the settings themselves, while matched keeps
    // a copy for use after the lock is released. The first matching entry ends the search.
    for (auto& entry : settings->allowed_projects) {
      if (!match_allowed_project(process, entry)) continue;
      entry.last_used_at = now;
      matched = entry;
      break;
    }
    if (!matched) return false;
    if (auto saved = core::save_settings(*settings); !saved) {
      log::warn(kLog, "could not record the allowed project's last use",
                {{"error", saved.error().message()}});
    }
  }
  // Being on the list does not replace the policy: a process that the policy refuses gets no grant
  // here, even when its project matches.
  if (auto allowed = evaluate_peer_policy(process, dev_mode); !allowed) {
    log::warn(kLog, "allowed project matched but policy refuses the process",
              {{"pid", process.pid}, {"why", allowed.error().message}});
    return false;
  }
  log::warn(kLog, "granting a peer without a prompt: its project is always allowed",
            {{"pid", process.pid},
             {"image", escape_for_log(process.image_path)},
             {"project", escape_for_log(matched->project_path)}});
  // Nobody was asked, so there is no purpose, client name or claimed path to keep. The final true
  // marks the grant as standing, which lets forget_allowed_project find and revoke it.
  state.peer_access->store_grant(
      GrantRecord{process, std::nullopt, std::nullopt, std::nullopt, unix_now(), true});
  return true;
}

std::expected<void, AccessRefusal> request_peer_access(AppState& state, ChannelClient& client,
                                                       const PeerProcess& process,
                                                       const RequestAccessParams& params) {
  const bool dev_mode = state.settings.lock()->dev_mode;
  // The order matters: a process the policy refuses gets that error whether or not anyone is
  // signed in, and no automatic grant is tried while signed out.
  if (auto allowed = evaluate_peer_policy(process, dev_mode); !allowed)
    return std::unexpected(AccessRefusal{allowed.error().code, allowed.error().message});
  if (signed_out(state)) return std::unexpected(no_session());
  if (try_auto_grant(state, process)) {
    set_client_granted(client, true);
    return {};
  }
  // The wait is counted from the moment of asking, before the prompt is shown.
  const auto deadline = state.peer_access->monotonic_now() + state.channel_services.prompt_limit;
  // Gives one of four results: Cooling and TooMany refuse at once, Joined waits on the prompt
  // already there, and Created is the only one that shows a new prompt.
  auto entry = state.peer_access->enter(process, params, unix_now());
  if (auto* cooling = std::get_if<PeerAccess::Cooling>(&entry)) {
    return std::unexpected(not_granted(
        fmt::format("access was declined in the launcher; ask again in {}s", cooling->seconds)));
  }
  if (auto* many = std::get_if<PeerAccess::TooMany>(&entry)) {
    log::warn(kLog, "refusing an access request: too many prompts already waiting",
              {{"pid", process.pid}, {"pending", static_cast<unsigned long long>(many->pending)}});
    return std::unexpected(
        not_granted("too many programs are waiting for approval in the launcher"));
  }
  if (auto* joined = std::get_if<PeerAccess::Joined>(&entry))
    return wait_for_answer(state, client, process, joined->id, joined->slot, deadline);
  auto& created = std::get<PeerAccess::Created>(entry);
  // A sign-out since the look above has withdrawn the prompts it found; this one came after.
  if (signed_out(state)) {
    withdraw_access_request(state, created.id, kWithdrawnSignedOut);
    return std::unexpected(no_session());
  }
  // The request may have been withdrawn or decided since it was entered. Then there is nothing to
  // show, and the wait below picks up the outcome from the slot.
  if (auto request = state.peer_access->find_pending(created.id)) show_prompt(state, *request);
  return wait_for_answer(state, client, process, created.id, created.slot, deadline);
}

std::expected<void, std::string> decide_access_request(AppState& state, std::uint64_t request_id,
                                                       AccessDecision decision) {
  auto& access = *state.peer_access;
  // This look leaves the request in place, so that a refused "always" can still be followed by
  // "once" or "deny".
  const auto waiting = access.find_pending(request_id);
  if (!waiting) return std::unexpected(std::string("That request is no longer waiting"));
  // Checked before anything is recorded: the request keeps waiting for another answer.
  if (decision == AccessDecision::always && !waiting->can_always_allow) {
    return std::unexpected(std::string(
        "This program's project could not be verified, so it cannot be always allowed"));
  }
  // Looked up again because the request may have been decided or withdrawn since the first look.
  // Whoever takes it owns the answer, and from here each path must wake the waiters.
  auto taken = access.take_pending(request_id);
  if (!taken) return std::unexpected(std::string("That request is no longer waiting"));
  const AccessRequest& request = taken->request;
  const PeerProcess& process = request.identity;
  const ProcessKey key = taken->process;
  const bool grant = decision != AccessDecision::deny;
  if (grant) {
    // The program may have ended while the prompt was open. No grant is stored then, and the
    // waiters are closed instead of being sent a decision.
    if (!process_running(key)) {
      emit(state, "peer-access-withdrawn", withdrawal_json(request_id, "exited"));
      for (const auto& w : taken->waiters) w->close();
      return std::unexpected(std::string("That program has exited"));
    }
    // Stored before the waiters are woken, so a client that hears "allowed" already finds its
    // process granted.
    access.store_grant(GrantRecord{process, request.purpose, request.client_name,
                                   request.project_path_claimed, unix_now(),
                                   decision == AccessDecision::always});
    access.clear_decline(key);
  } else {
    // Recorded per process; a later request from it can then be turned away as Cooling without a
    // new prompt.
    access.record_decline(key);
  }

  std::optional<std::string> save_error;
  if (decision == AccessDecision::always) {
    // Dereferenced without a test of its own; it rests on the can_always_allow check above.
    const std::string path = *process.project_path_from_command_line;
    const std::string& signer = process.signature.text;
    auto settings = state.settings.lock();
    // An entry is identified by project and signer together. Allowing the same pair again replaces
    // the old entry and restarts its term, while the same project under another signer keeps its
    // own entry.
    std::erase_if(settings->allowed_projects, [&](const core::AllowedProject& e) {
      return project_paths_equal(e.project_path, path) && e.signer == signer;
    });
    const std::int64_t now = unix_now();
    core::AllowedProject entry;
    entry.project_path = path;
    // The name the program gave comes first, then the last part of the path: one ending in "/demo"
    // gives "demo". If that part is empty, as for "/", the name stays unset.
    if (request.project_name_claimed) {
      entry.project_name = request.project_name_claimed;
    } else if (auto name = std::filesystem::path(normalize_compare_path(path)).filename();
               !name.empty()) {
      entry.project_name = name.string();
    }
    entry.signer = signer;
    if (!process.image_name.empty()) entry.image_name = process.image_name;
    entry.added_at = now;
    entry.expires_at = now + kAlwaysAllowedFor;
    entry.last_used_at = now;
    settings->allowed_projects.push_back(std::move(entry));
    if (auto saved = core::save_settings(*settings); !saved) {
      // The grant stands and the program is still told; only the remembering failed.
      save_error = saved.error().message();
      log::warn(kLog, "could not save the always-allowed project", {{"error", *save_error}});
    } else {
      log::warn(kLog, "project added to the always-allowed list",
                {{"project", escape_for_log(path)}, {"signer", escape_for_log(signer)}});
    }
  }
  log::warn(kLog, "access request decided by the user",
            {{"request", static_cast<unsigned long long>(request_id)},
             {"pid", process.pid},
             {"image", escape_for_log(process.image_path)},
             {"decision", decision_text(decision)}});
  for (const auto& w : taken->waiters) w->send(decision);
  // Marks the process's clients in the registry as granted, so its other connections need not ask
  // for themselves.
  if (grant) state.session_registry->set_process_granted(key.pid, key.start_time, true);
  emit(state, "peer-access-withdrawn", withdrawal_json(request_id, "decided"));
  emit(state, "peers-changed", nullptr);
  // Reported last, after the grant, the waiters and the events are done; the user learns that the
  // project was not remembered, though the program has access.
  if (save_error) return std::unexpected(std::move(*save_error));
  return {};
}

void withdraw_access_request(AppState& state, std::uint64_t request_id, std::string_view reason) {
  // A request already decided or withdrawn ends here, so competing callers do not announce the
  // same withdrawal twice.
  if (!state.peer_access->drop_pending(request_id)) return;
  log::info(kLog, "access request withdrawn",
            {{"request", static_cast<unsigned long long>(request_id)}, {"reason", reason}});
  emit(state, "peer-access-withdrawn", withdrawal_json(request_id, reason));
}

}  // namespace orvane::ipc
