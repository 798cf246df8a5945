/*
 * Runs a browser sign-in as one attempt at a time, kept as a random value in
 * state.pending_sign_in. begin_login probes the sign-in page, stores a new value and opens the
 * browser; the deep link that comes back must carry the same value before its code is redeemed
 * over GraphQL. The resulting session replaces the one in the application state under its lock and
 * is saved, then registration is started, attached clients are pushed child credentials and the
 * webview hears "login-finished". A link that fits no attempt is logged and dropped, with the
 * session untouched.
 */
#include "auth/sign_in.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include "api/api_client.hpp"
#include "api/documents.hpp"
#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "auth/child_sessions.hpp"
#include "auth/device.hpp"
#include "auth/registration.hpp"
#include "auth/session_store.hpp"
#include "chat/chat_hub.hpp"
#include "chat/unread_indicator.hpp"
#include "config/app_config.hpp"
#include "config/user_agent.hpp"
#include "ipc/peer_access_admin.hpp"
#include "ipc/peer_identity.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::auth {

namespace json = platform::json;
namespace log = platform::log;
using api::ApiError;

namespace {

constexpr std::string_view kLog = "orvane::auth";
// Passed to the GraphQL call and the expiry parser, and put in front of the empty-token error
// below, so that these failures carry one name.
constexpr std::string_view kLabel = "identity.redeemLoginCode";
constexpr const char* kExpiredLink =
    "The sign-in link expired. Please try again. Contact support if this keeps happening.";
constexpr const char* kNotAllowed = "This account is not allowed to sign in";
constexpr const char* kUnreachable =
    "Couldn't reach Orvane. Check your connection and try again. Contact support if this keeps "
    "happening.";
// The shared answer of begin_login and sign_in_unreachable when the page is silent. kUnreachable
// is for the later stage, when the browser has come back and redeeming the code fails.
constexpr const char* kStoreSilent =
    "Can't reach the Orvane store. Check your connection, then try again.";
constexpr const char* kGenericFailure =
    "Something went wrong on our end. Please try again. Contact support if this keeps happening.";
// Goes out as a warning with a null error: the session is already in use in memory, and only the
// copy for the next start is lacking.
constexpr const char* kNotSaved =
    "Signed in, but your sign-in couldn't be saved on this PC, so you'll need to sign in again next time.";

// Filled by read_redeemed. expires_at stays text until parse_expires_at turns it into the number
// the session holds, and user_id is used only for the log.
struct Redeemed {
  std::string session_token;
  std::string expires_at;
  std::string user_id;
  std::string username;
};

// Descends through identity, redeemLoginCode and user with one reader for each object. Each lambda
// returns its own reader's finish(), which is how an error deep inside travels out to the caller.
// The fields of out are written one by one, so read them only after success.
std::expected<void, json::JsonError> read_redeemed(const json::Value& data, Redeemed& out) {
  json::RecordReader r(data, "struct ResponseData");
  r.custom("identity", [&](const json::Value& id) -> std::expected<void, json::JsonError> {
    json::RecordReader ir(id, "struct RedeemLoginCodeIdentity");
    ir.custom("redeemLoginCode", [&](const json::Value& rc) -> std::expected<void, json::JsonError> {
      json::RecordReader rr(rc, "struct RedeemLoginCodeIdentityRedeemLoginCode");
      rr.required("session_token", out.session_token);
      rr.required("expires_at", out.expires_at);
      rr.custom("user", [&](const json::Value& u) -> std::expected<void, json::JsonError> {
        json::RecordReader ur(u, "struct RedeemLoginCodeIdentityRedeemLoginCodeUser");
        ur.required("id", out.user_id);
        ur.required("username", out.username);
        return ur.finish();
      }, true);
      return rr.finish();
    }, true);
    return ir.finish();
  }, true);
  return r.finish();
}

// The outcome text of a failed redemption, after its log line.
std::string outcome_of(const ApiError& e) {
  switch (e.kind) {
    case ApiError::Kind::unauthorized:
      log::warn(kLog, "sign-in code refused as unauthenticated");
      return kExpiredLink;
    case ApiError::Kind::forbidden:
      log::warn(kLog, "sign-in refused: account not allowed", {{"reason", e.message}});
      return kNotAllowed;
    case ApiError::Kind::unreachable:
      log::warn(kLog, "sign-in: launcher api unreachable", {{"detail", e.message}});
      return kUnreachable;
    case ApiError::Kind::graphql:
      // Only this reason means that the code itself was refused. Other GraphQL errors leave the
      // switch and get the error log and the generic text below.
      if (e.reason == "login_code_invalid") {
        log::warn(kLog, "sign-in code refused", {{"message", e.message}});
        return kExpiredLink;
      }
      break;
    case ApiError::Kind::other: break;
  }
  log::error(kLog, "sign-in: redeeming the code failed", {{"error", api::describe_api_error(e)}});
  return kGenericFailure;
}

// Why the sign-in page's server does not answer, or none when it answers with anything at all:
// a browser sent to a page that cannot load shows only its own error page.
std::optional<std::string> sign_in_page_silent(const std::string& page) {
  namespace http = platform::http;
  // Limits the wait, because begin_login runs this probe before it opens the browser.
  http::Timeouts limits;
  limits.connect = std::chrono::seconds(5);
  limits.head = std::chrono::seconds(10);
  auto client = http::HttpClient::create({config::launcher_user_agent(), limits});
  // Without a client nothing can be told; the browser is tried all the same.
  if (!client) return std::nullopt;
  http::Request probe;
  probe.url = page;
  // The body is not looked at, only whether a reply comes, so 64 KiB is plenty.
  probe.max_body = 64 * 1024;
  auto reply = client->send(probe);
  // Only a transport failure counts as silence. A reply, or an error of another kind, lets the
  // sign-in go ahead.
  if (reply || reply.error().kind != http::HttpError::Kind::transport) return std::nullopt;
  return reply.error().message;
}

}  // namespace

// Draws bytes in rounds until 32 characters are accepted. Some bytes are rejected, so a round asks
// for 64 rather than 32. Throws std::runtime_error when the system gives no randomness, so no
// weaker value is ever returned.
std::string new_state_value() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < 32) {
    unsigned char raw[64];
    // The call may fill less than the whole buffer, so the loop below goes by n and not by the
    // buffer's size.
    const ssize_t n = ::getrandom(raw, sizeof raw, 0);
    if (n < 0) {
      // A signal interrupted the call before it gave any bytes; asking again is enough.
      if (errno == EINTR) continue;
      throw std::runtime_error("no secure random source");
    }
    // With 248 = 4 * 62, each character is reached by exactly four byte values: 'A' by 0, 62, 124
    // and 186, and '9' by 61, 123, 185 and 247.
    for (ssize_t i = 0; i < n && out.size() < 32; ++i) {
      // 248 is the largest multiple of 62 below 256: anything above would favour some letters.
      if (raw[i] < 248) out += kChars[raw[i] % 62];
    }
  }
  return out;
}

// The state and the redirect are encoded because they become query values, and the redirect is
// itself a URL with ':' and '/' in it. page_url goes in as it stands, so it must already be a
// well-formed URL.
std::string build_login_url(std::string_view page_url, std::string_view state) {
  namespace http = platform::http;
  const char joiner = page_url.find('?') == std::string_view::npos ? '?' : '&';
  return fmt::format("{}{}client=desktop&state={}&redirect={}&callback=code", page_url, joiner,
                     http::form_encode(state), http::form_encode("ov-launcher://auth"));
}

// Only a silent page is an error here. When the browser cannot be opened, the attempt stays
// pending and the result has opened set to false, with the url there for the caller to use.
std::expected<json::Value, std::string> begin_login(AppState& state) {
  const std::string page = state.api_endpoint.current().auth_url;
  if (auto silent = sign_in_page_silent(page)) {
    // A new attempt ends the one before, whether or not it can start.
    state.pending_sign_in.lock()->reset();
    log::warn(kLog, "begin_login: the sign-in page does not answer",
              {{"url", page}, {"error", *silent}});
    return std::unexpected(std::string(kStoreSilent));
  }
  // Each call makes a new value that overwrites the previous one, so a callback from an earlier
  // browser tab no longer matches. It is stored before the browser opens, so that even a quick
  // callback finds its attempt.
  const std::string value = new_state_value();
  // Runs in the background so that the browser need not wait for it, and its result is dropped
  // here. The task holds state by reference, so state must outlive it.
  if (!hardware_ids_cached()) {
    state.app.runtime().spawn([&state] { static_cast<void>(read_hardware_ids(state.app)); });
  }
  *state.pending_sign_in.lock() = value;
  const std::string url = build_login_url(page, value);
  // The page only: the query carries the attempt's state, which stays out of the log.
  log::info(kLog, "begin_login: opening browser to auth url", {{"url", page}});
  bool opened = true;
  if (auto launched = state.app.open_external(url); !launched) {
    log::warn(kLog, "begin_login: could not open the browser", {{"error", launched.error()}});
    opened = false;
  }
  json::Value out = json::Value::object();
  out.set("state", value);
  out.set("url", url);
  out.set("opened", opened);
  return out;
}

// A callback that arrives after this finds no attempt and is dropped.
void cancel_login(AppState& state) { state.pending_sign_in.lock()->reset(); }

// Blocks for as long as the probe takes. Unlike a failed begin_login, it leaves an attempt in
// progress alone.
std::optional<std::string> sign_in_unreachable(AppState& state) {
  const std::string page = state.api_endpoint.current().auth_url;
  auto silent = sign_in_page_silent(page);
  if (!silent) return std::nullopt;
  log::info(kLog, "sign-in page does not answer", {{"url", page}, {"error", *silent}});
  return std::string(kStoreSilent);
}

// The payload's error is null on success, while the warning key is there only when a warning was
// given. A failed emit is only logged: the chat hub is woken in either case, and the unread
// indicator is set to 0 only when the sign-in failed.
void emit_login_finished(AppState& state, const SessionView& view, const std::optional<std::string>& error,
                         const std::optional<std::string>& warning) {
  json::Value payload = json::Value::object();
  payload.set("session", view.to_json());
  payload.set("error", error ? json::Value(*error) : json::Value(nullptr));
  if (warning) payload.set("warning", *warning);
  if (auto sent = state.app.emit("login-finished", payload); !sent) {
    log::warn(kLog, "could not tell the webview the sign-in finished", {{"error", sent.error()}});
  }
  chat::wake_chat_hub(state.app);
  if (error) chat::update_unread_indicator(state.app, 0);
}

void push_fresh_credentials(AppState& state) {
  // A client whose credential cannot be minted is logged and skipped, so one failure does not keep
  // the others from theirs.
  for (const auto& client : state.session_registry->credential_push_targets()) {
    auto child = mint_child_session(state, ipc::client_peer_identity(*client), std::nullopt, false);
    if (!child) {
      log::warn(kLog, "could not mint a child for an attached client",
                {{"client", client->id}, {"error", child.error().message()}});
      continue;
    }
    if (!state.session_registry->push_credential(client->id, child->token,
                                                 static_cast<std::uint64_t>(child->expires_at))) {
      log::debug(kLog, "client left before its child could be pushed", {{"client", client->id}});
    }
  }
}

// The attempt is consumed before the code is redeemed, so the same link delivered twice is
// redeemed once, and a failed redemption needs a new begin_login. The inner block also releases
// the lock on the attempt before the network request.
void handle_auth_callback(AppState& state, const std::string& code, const std::string& link_state) {
  {
    // The attempt is consumed only by the callback it belongs to: a stray link with another
    // state must not cancel the sign-in the user is in the middle of.
    auto pending = state.pending_sign_in.lock();
    if (!*pending) {
      log::warn(kLog, "dropping auth callback: no sign-in is in progress");
      return;
    }
    if (**pending != link_state) {
      log::warn(kLog, "sign-in callback state does not match the attempt in flight");
      return;
    }
    pending->reset();
  }
  // Reads the session at the time of the call: a failure reports the session that was there
  // before, a success the new one. The lock is gone again before the event is emitted.
  auto finish = [&](const std::optional<std::string>& error, const std::optional<std::string>& warning) {
    const SessionView view = session_view(*state.session.lock());
    emit_login_finished(state, view, error, warning);
  };

  auto client = api::new_api_client(state.api_endpoint.current().base_url, std::nullopt);
  if (!client) return finish(client.error(), std::nullopt);
  json::Value variables = json::Value::object();
  variables.set("code", code);
  variables.set("state", link_state);
  variables.set("device", build_device_input(state.app));
  Redeemed redeemed;
  auto done = api::graphql(*client, kLabel, api::documents::kRedeemLoginCode, "RedeemLoginCode", variables,
                           [&](const json::Value& data) { return read_redeemed(data, redeemed); });
  // Holds a placeholder error until the expiry is parsed. Once the check of done below is passed
  // it has a value, because a failed parse also turns done into an error.
  std::expected<std::int64_t, ApiError> expires = std::unexpected(ApiError::other(""));
  if (done) {
    // A reply can be well-formed and still carry no usable token. Making it an ApiError sends it
    // down the same path as a failed request, ending in the generic text.
    if (redeemed.session_token.empty()) {
      done = std::unexpected(ApiError::other(fmt::format("{}: the api returned an empty session token", kLabel)));
    } else {
      expires = api::parse_expires_at(kLabel, redeemed.expires_at);
      if (!expires) done = std::unexpected(expires.error());
    }
  }
  if (!done) return finish(outcome_of(done.error()), std::nullopt);

  log::info(kLog, "signed in", {{"user", redeemed.user_id}});
  std::optional<std::string> warning;
  {
    // One lock covers the comparison with the old token, the replacement and the save, so the
    // stored session is the one in memory. It must end with this block, because finish locks the
    // session again.
    auto session = state.session.lock();
    // Grants were given under the account signed in before; none carries over to this one.
    if (session_token(*session) && session->token != redeemed.session_token) ipc::forget_grants_of_account(state);
    *session = Session{kSessionSchema, redeemed.session_token, *expires, redeemed.username, {}, false};
    // A failed save does not undo the sign-in; it only adds the warning.
    if (auto saved = save_session(*session); !saved) {
      log::warn(kLog, "signed in, but the session could not be saved", {{"error", saved.error().message}});
      warning = kNotSaved;
    }
  }
  // These steps come after the replacement so that they work with the new session. The webview is
  // told last, once the pushes have been tried.
  spawn_session_registration(state);
  push_fresh_credentials(state);
  finish(std::nullopt, warning);
}

// Applies the same gate as handle_auth_callback, then fails the attempt with the generic text
// instead of redeeming anything. The current session is kept and reported along with the error.
void report_unreadable_auth_callback(AppState& state, const std::optional<std::string>& link_state,
                                     std::string_view keys) {
  {
    auto pending = state.pending_sign_in.lock();
    if (!*pending) {
      log::warn(kLog, "dropping unreadable auth callback: no sign-in is in progress");
      return;
    }
    // A link without any state counts as a mismatch, so it cannot end the attempt.
    if (!link_state || **pending != *link_state) {
      log::warn(kLog,
                "dropping unreadable auth callback: it does not carry the state of the attempt in "
                "flight");
      return;
    }
    pending->reset();
  }
  log::error(kLog, "auth deep link carried no readable sign-in; failing the attempt",
             {{"keys", std::string(keys)}});
  const SessionView view = session_view(*state.session.lock());
  emit_login_finished(state, view, std::string(kGenericFailure), std::nullopt);
}

}  // namespace orvane::auth
