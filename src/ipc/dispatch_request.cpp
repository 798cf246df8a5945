/*
 * Answers the requests of session-channel clients. A frame is parsed, routed by its method name to
 * one handler, and the handler's reply text goes back to the caller. Handlers for credentials and
 * projects first settle whether this client may ask, then run the slow work under a deadline on
 * another thread, and finally turn a timeout, a failure or a value into a reply. Clients without a
 * peer part are games the launcher started, and they skip the access prompt and the peer policy.
 */
#include "ipc/dispatch_request.hpp"

#include <variant>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "auth/account.hpp"
#include "auth/child_sessions.hpp"
#include "ipc/deadline.hpp"
#include "ipc/peer_access_flow.hpp"
#include "ipc/peer_identity.hpp"
#include "ipc/project_query.hpp"
#include "orvane-ipc/channel/channel_client.hpp"
#include "orvane-ipc/channel/frame.hpp"
#include "orvane-ipc/channel/hello.hpp"
#include "orvane-ipc/channel/params.hpp"
#include "orvane-ipc/channel/protocol.hpp"
#include "orvane-ipc/channel/rpc_codes.hpp"
#include "orvane-ipc/channel/rpc_message.hpp"
#include "orvane-ipc/channel/validate.hpp"
#include "orvane-ipc/identity/process_identity.hpp"
#include "orvane-ipc/policy/peer_policy.hpp"
#include "platform/json/key_order.hpp"
#include "platform/log/log.hpp"

namespace orvane::ipc {

namespace json = platform::json;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::ipc";

// Borrows everything, including the id and params inside the parsed frame, so it is valid only
// while dispatch_request runs. Work that can outlast a deadline must copy what it needs instead of
// capturing this.
struct Request {
  AppState& state;
  ChannelClient& client;
  const json::Value& id;
  const std::optional<json::Value>& params;
};

std::string fail(const Request& r, std::int32_t code, std::string_view detail) {
  return error_reply(r.id, code, detail);
}

// Gives an owning pointer to the state, for work that may still be running after the request has
// been answered.
std::shared_ptr<AppState> keep_alive(AppState& state) {
  return state.app.managed().try_get<AppState>();
}

std::string get_token(const Request& r) {
  auto& client = r.client;
  // Only a TCP peer that may not yet receive a credential goes through the access request; one
  // already admitted goes straight on.
  if (!may_receive_credential(client) && client.peer) {
    auto granted =
        request_peer_access(r.state, client, *client.peer->process, RequestAccessParams{});
    if (!granted) {
      log::info(kLog, "getToken refused",
                {{"client", client.id},
                 {"code", granted.error().code},
                 {"detail", granted.error().detail}});
      return fail(r, granted.error().code, granted.error().detail);
    }
  }
  // Checked again after the request, so that the client's present standing decides, not the
  // earlier answer. It also refuses a client without a peer part that may not receive a
  // credential.
  if (!may_receive_credential(client))
    return fail(r, kNotGranted, "this process has not been granted access");

  // Missing or unreadable params count as "not rejected", so the request is served as an ordinary
  // one.
  bool rejected = false;
  if (r.params) {
    if (auto p = read_get_token_params(*r.params)) rejected = p->rejected;
  }
  const PeerIdentity identity = client_peer_identity(client);
  bool force = false;
  if (rejected) {
    log::info(kLog, "client reports its credential was refused; re-minting",
              {{"client", client.id}, {"identity", escape_for_log(debug_string(identity))}});
    // A peer asking again and again gets a fresh credential only now and then.
    force = r.state.peer_access->allow_forced_mint(auth::child_cache_key(identity),
                                                   r.state.channel_services.forced_mint_interval);
    // A report that comes too soon is not an error: force stays false and the mint below may
    // answer from the cache.
    if (!force)
      log::debug(kLog, "re-minted recently; serving the cached credential",
                 {{"client", client.id}});
  }
  // The work may run on after the deadline, so it holds the state and the lock by shared pointer
  // and the identity by copy.
  auto state = keep_alive(r.state);
  auto lock = r.state.channel_services.mint_lock(auth::child_cache_key(identity));
  auto minted =
      block_on_with_deadline(r.state.channel_services.deadline, [state, identity, force, lock] {
        // Locked inside the work, so that queueing behind another caller counts against the
        // deadline: with 35 s, a caller that waits 20 s for the lock has 15 s left to mint.
        std::lock_guard one_at_a_time(*lock);
        return auth::mint_child_session(*state, identity, std::nullopt, force);
      });
  // There are two layers to unwrap: an empty optional means the deadline passed, while an error
  // inside it means the mint itself failed.
  if (!minted) {
    log::warn(
        kLog, "ipc getToken exceeded its deadline",
        {{"deadline_secs", static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                      r.state.channel_services.deadline)
                                                      .count())}});
    return fail(r, kApiUnreachable, "timed out producing a credential");
  }
  if (!*minted) {
    const SessionMintError& e = minted->error();
    // Having no session is an ordinary state and is logged as information; other failures are
    // warnings. The client gets the error's own code and message in both cases.
    if (e.kind == SessionMintError::Kind::no_session) {
      log::info(kLog, "ipc getToken: no session", {{"client", client.id}});
    } else {
      log::warn(kLog, "ipc getToken could not produce a credential",
                {{"client", client.id}, {"error", e.message()}, {"code", e.code()}});
    }
    return fail(r, e.code(), e.message());
  }
  if (client.peer) {
    // The log names the receiving process but leaves the credential itself out. The image path
    // comes from the peer, hence the escaping.
    log::warn(kLog, "handed a live credential to a granted peer",
              {{"client", client.id},
               {"pid", client.peer->process->pid},
               {"image", escape_for_log(client.peer->process->image_path)}});
  }
  json::Value result = json::Value::object();
  result.set("credential", (*minted)->token);
  result.set("expiresAt", static_cast<unsigned long long>((*minted)->expires_at));
  return result_reply(r.id, json::in_key_order(std::move(result)));
}

std::string granted_result(const Request& r) {
  json::Value result = json::Value::object();
  result.set("granted", true);
  return result_reply(r.id, std::move(result));
}

std::string request_access(const Request& r) {
  RequestAccessParams params;
  if (r.params) {
    // Unreadable params leave the defaults in place and the access request still goes ahead.
    if (auto p = read_request_access_params(*r.params)) params = std::move(*p);
  }
  // A started game has no peer process to ask the user about, so it is told "granted" at once.
  if (!r.client.peer) return granted_result(r);
  auto granted = request_peer_access(r.state, r.client, *r.client.peer->process, params);
  if (!granted) {
    log::info(kLog, "access request refused",
              {{"client", r.client.id},
               {"code", granted.error().code},
               {"detail", granted.error().detail}});
    return fail(r, granted.error().code, granted.error().detail);
  }
  return granted_result(r);
}

std::string project_call(const Request& r, std::string_view method) {
  const bool dev_mode = r.state.settings.lock()->dev_mode;
  // The project comes from what is known of the peer, not from the request: its params are not
  // looked at here.
  auto path = peer_project_path(r.client, dev_mode);
  if (!path) {
    log::info(kLog, "kiv call refused",
              {{"client", r.client.id}, {"method", method}, {"code", path.error().code}});
    return fail(r, path.error().code, path.error().detail);
  }
  log::info(kLog, "kiv call", {{"client", r.client.id}, {"method", method}});
  // Two methods share this handler, so false stands for the update check.
  const bool status = method == kMethodProjectStatus;
  auto state = keep_alive(r.state);
  auto answer = block_on_with_deadline(
      r.state.channel_services.deadline,
      [state, status, p = *path] { return run_project_query(*state, status, p); });
  if (!answer) {
    log::warn(
        kLog, "kiv call exceeded its deadline",
        {{"client", r.client.id},
         {"method", method},
         {"deadline_secs", static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                      r.state.channel_services.deadline)
                                                      .count())}});
    return fail(r, kApiUnreachable, "timed out reading the cached package listings");
  }
  if (!*answer) {
    const auto& failure = answer->error();
    // Only this kind of failure gets the code kNoProject; other failures are reported as internal
    // errors with their text.
    if (failure.kind == ProjectQueryFailure::Kind::not_a_project) {
      log::info(kLog, "kiv call: not a Unity project",
                {{"client", r.client.id}, {"method", method}});
      return fail(r, kNoProject, failure.text);
    }
    log::warn(kLog, "kiv call failed",
              {{"client", r.client.id}, {"method", method}, {"detail", failure.text}});
    return fail(r, kInternalError, failure.text);
  }
  // The first star opens the optional of the deadline, the second the query's expected value; both
  // were checked above.
  return result_reply(r.id, std::move(**answer));
}

std::string chat_open(const Request& r) {
  const bool dev_mode = r.state.settings.lock()->dev_mode;
  // Opening the window is an action on the user's behalf: only for programs the policy admits.
  if (r.client.peer) {
    // The policy alone decides here; unlike getToken, this does not go on to request access from
    // the user.
    if (auto allowed = evaluate_peer_policy(*r.client.peer->process, dev_mode); !allowed)
      return fail(r, allowed.error().code, allowed.error().message);
  }
  // Without params the target stays at its defaults, and is still validated below like one that
  // was sent.
  ChatTarget target;
  if (r.params) {
    auto read = read_chat_target(*r.params);
    if (!read) return fail(r, kInvalidParams, read.error().text());
    target = std::move(*read);
  }
  if (auto valid = validate_chat_target(target); !valid)
    return fail(r, kInvalidParams, valid.error());
  if (!auth::session_token_blocking(r.state))
    return fail(r, kNoSession, "the launcher has no session to open a chat as");
  // The webview is told before the window is shown, so a failed emit returns an error without
  // bringing the window up.
  if (auto sent = r.state.app.emit("chat-open", write_chat_target(target)); !sent) {
    log::warn(kLog, "failed to tell the webview to open chat", {{"error", sent.error()}});
    return fail(r, kInternalError, "could not open the chat panel");
  }
  r.state.app.show_main_window();
  log::info(kLog, "ipc chat/open", {{"client", r.client.id}});
  json::Value result = json::Value::object();
  result.set("opened", true);
  return result_reply(r.id, std::move(result));
}

}  // namespace

std::optional<std::string> dispatch_request(AppState& state, ChannelClient& client,
                                            std::string_view frame) {
  // Frames still arriving from an ended session get silence, not an error reply.
  if (client.ended()) return std::nullopt;
  auto outcome = parse_frame(frame);
  if (std::holds_alternative<FrameIgnore>(outcome)) return std::nullopt;
  if (auto* reply = std::get_if<FrameReply>(&outcome)) return std::move(reply->text);
  auto& request = std::get<FrameRequest>(outcome);
  // r points into outcome, which must therefore stay alive and unmoved until the handler has
  // returned.
  const Request r{state, client, request.id, request.params};
  const std::string_view method = request.method;
  if (method == kMethodHello) return handle_hello(request.id, request.params);
  if (method == kMethodGetToken) return get_token(r);
  if (method == kMethodRequestAccess) return request_access(r);
  if (method == kMethodProjectStatus || method == kMethodCheckUpdates)
    return project_call(r, method);
  if (method == kMethodChatOpen) return chat_open(r);
  return reply_method_not_found(request.id, request.method);
}

}  // namespace orvane::ipc
