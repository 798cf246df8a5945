/*
 * Brings calls, instance joins and chats from the launcher into the game. answer_call and
 * join_instance trim and validate their id, then share forward, which notifies the running games
 * and starts the game only when no notification got through. Chat requests go to running clients
 * only and never start anything.
 */
#include "calls/game_notices.hpp"

#include "app/app_state.hpp"
#include "auth/session.hpp"
#include "game/start_game.hpp"
#include "orvane-ipc/channel/protocol.hpp"
#include "orvane-ipc/channel/rpc_message.hpp"
#include "orvane-ipc/channel/validate.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::calls {

namespace json = platform::json;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::calls";

// What differs between answering a call and joining an instance.
struct Forward {
  std::string_view method;
  std::string_view signed_out;
  std::string_view sent_log;
  // The id is appended directly, so call 42 becomes "--answer-call=42".
  std::string_view argument;
  std::string_view launched_log;
};

constexpr Forward kAnswer{ipc::kNotifyCallAnswer, "Sign in to answer a call.", "ipc call/answer",
                          "--answer-call=", "launched Pellix to answer a call"};
constexpr Forward kJoin{ipc::kNotifyInstanceJoin, "Sign in to join a friend.", "ipc instance/join",
                        "--join-instance=", "launched Pellix to join an instance"};

// Sends to every started game labelled with the target application's id, or starts it.
std::expected<ForwardResult, std::string> forward(AppState& state, const Forward& how,
                                                  const std::string& id, json::Value params) {
  // Checked first, so that nothing is sent or started without a session. The lock lasts only for
  // this condition.
  if (!auth::session_token(*state.session.lock()))
    return std::unexpected(std::string(how.signed_out));
  const std::string& target = state.config.content.game_id;
  const ipc::Notification notification{std::string(how.method), std::move(params)};
  std::size_t sent = 0;
  for (const auto& client : state.session_registry->list_clients()) {
    // Skips clients that have a peer as well as those labelled for another application.
    if (client->has_peer() || client->label != target) continue;
    // Only successful notifications count, so a client that could not be notified does not prevent
    // the launch below.
    if (state.session_registry->notify_client(client->id, notification)) ++sent;
  }
  if (sent > 0) {
    log::info(kLog, how.sent_log, {{"clients", sent}});
    return ForwardResult::sent;
  }
  // A launch carries the id alone; params, and with it a join's label, reaches only games that are
  // already running.
  game::LaunchRequest request;
  request.extra_args.push_back(std::string(how.argument) + id);
  auto started = game::start_game(state, target, request);
  if (!started) return std::unexpected(std::move(started.error()));
  // start_game can succeed without spawning anything. That is still a failure for the caller,
  // explained by the note if there is one.
  if (!started->spawned)
    return std::unexpected(started->note.value_or("Pellix is not installed yet."));
  log::info(kLog, how.launched_log);
  return ForwardResult::launched;
}

}  // namespace

std::expected<ForwardResult, std::string> answer_call(AppState& state, std::string_view call_id) {
  const std::string id(platform::text::trim(call_id));
  if (auto valid = ipc::validate_call_id(id); !valid) return std::unexpected(valid.error());
  json::Value params = json::Value::object();
  params.set("callId", id);
  return forward(state, kAnswer, id, std::move(params));
}

std::expected<ForwardResult, std::string> join_instance(AppState& state,
                                                        std::string_view instance_id,
                                                        std::optional<std::string> label) {
  // Trimmed before validation, so spaces around a pasted id do no harm.
  const std::string id(platform::text::trim(instance_id));
  if (auto valid = ipc::validate_instance_id(id); !valid) return std::unexpected(valid.error());
  json::Value params = json::Value::object();
  params.set("instanceId", id);
  if (label) {
    const std::string_view trimmed = platform::text::trim(*label);
    // A label of nothing but blanks is left out rather than sent empty.
    if (!trimmed.empty()) params.set("label", std::string(trimmed));
  }
  return forward(state, kJoin, id, std::move(params));
}

// Unlike forward, it does not look at the label, so every client without a peer is tried. Returns
// how many were notified, 0 if none.
std::size_t send_chat_show(AppState& state, const ipc::ChatTarget& target) {
  const ipc::Notification notification{std::string(ipc::kNotifyChatShow),
                                       ipc::write_chat_target(target)};
  std::size_t sent = 0;
  for (const auto& client : state.session_registry->list_clients()) {
    if (client->has_peer()) continue;
    if (state.session_registry->notify_client(client->id, notification)) ++sent;
  }
  return sent;
}

std::expected<bool, std::string> show_chat_in_game(AppState& state,
                                                   std::optional<std::string> conversation_id,
                                                   std::optional<std::string> user_id) {
  const ipc::ChatTarget target{std::move(conversation_id), std::move(user_id)};
  if (auto valid = ipc::validate_chat_target(target); !valid) return std::unexpected(valid.error());
  // False means that the target was valid but no client was notified; an invalid target is an
  // error instead.
  return send_chat_show(state, target) > 0;
}

}  // namespace orvane::calls
