/*
 * Ends, reports and reads the signed-in session, which lives in state.session behind a lock and in
 * a stored keyring entry. A failed API call goes through session_loss_reason, and where that gives
 * a reason, sign_out_session_gone clears the session and announces it. A logout asked for by the
 * user tells the server first, then clears memory and the keyring together, and takes the change
 * back if the keyring refuses. Requests run on a copy of the token with the lock released, so the
 * session may change while one is under way; the loss path therefore compares tokens before it
 * acts.
 */
#include "auth/account.hpp"

#include "api/api_client.hpp"
#include "api/documents.hpp"
#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "auth/session_store.hpp"
#include "chat/chat_hub.hpp"
#include "chat/unread_indicator.hpp"
#include "ipc/peer_access_admin.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/log/log.hpp"

namespace orvane::auth {

namespace json = platform::json;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::auth";
constexpr const char* kKeyringUnreachable =
    "The system keyring could not be reached, so the sign-in saved on this PC could not be "
    "removed and you are still signed in. Make sure a keyring service (such as GNOME Keyring) is "
    "running, then try again.";

// Null counts as an empty list and null items are skipped, so ["a", null, "b"] gives "a" and "b".
// Any other value that is not an array, or an item that read_string refuses, fails the whole list.
std::expected<std::vector<std::string>, json::JsonError> text_list_dropping_nulls(const json::Value& v) {
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  for (const auto& item : v.items()) {
    if (item.is_null()) continue;
    auto s = json::read_string(item);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// The profile as the API sends it; an empty optional is a text the reply did not give.
struct Me {
  std::string id;
  std::optional<std::string> username, name, picture;
  std::vector<std::string> badges, tags;
  bool staff = false, has_access = false;
};

// Problems with single fields surface in finish(), so `me` may be used only after that has
// succeeded.
std::expected<Me, json::JsonError> me_from_json(const json::Value& v) {
  Me me;
  json::RecordReader r(v, "struct LauncherMeIdentityMe");
  r.required("id", me.id);
  r.field("username", me.username);
  r.field("name", me.name);
  r.field("picture", me.picture);
  r.field("badges", me.badges, text_list_dropping_nulls);
  r.field("tags", me.tags, text_list_dropping_nulls);
  r.required("staff", me.staff);
  r.required("has_access", me.has_access);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return me;
}

// Writes all eight members every time: a missing text becomes null and an empty list stays an
// array, so the interface never has to test whether a member exists.
json::Value profile_json(const Me& me) {
  auto opt = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); };
  auto list = [](const std::vector<std::string>& items) {
    json::Value l = json::Value::array();
    for (const auto& i : items) l.push(i);
    return l;
  };
  json::Value v = json::Value::object();
  v.set("id", me.id);
  v.set("username", opt(me.username));
  v.set("name", opt(me.name));
  v.set("picture", opt(me.picture));
  v.set("badges", list(me.badges));
  v.set("tags", list(me.tags));
  v.set("staff", me.staff);
  v.set("has_access", me.has_access);
  return v;
}

}  // namespace

// A forbidden reply ends the session only with one of the two account messages. With any other
// message it concerns the single request, and the user stays signed in.
std::optional<std::string> session_loss_reason(const api::ApiError& e) {
  if (e.kind == api::ApiError::Kind::unauthorized) return "expired";
  if (e.kind == api::ApiError::Kind::forbidden && (e.message == "account_banned" || e.message == "account_deleted")) {
    return "banned";
  }
  return std::nullopt;
}

// Takes the session as an argument and does not lock state.session in its own body, because
// sign_out_session_gone calls it with that lock held. A failed emit is only logged, and the chat
// side is still told.
void emit_session_changed(AppState& state, const Session& session, const std::string& reason) {
  json::Value payload = json::Value::object();
  payload.set("session", session_view(session).to_json());
  payload.set("reason", reason);
  if (auto sent = state.app.emit("session-changed", payload); !sent) {
    log::warn(kLog, "could not tell the webview the session changed", {{"error", sent.error()}});
  }
  chat::wake_chat_hub(state.app);
  // Without a token there is no account whose unread messages could be counted, so the indicator
  // goes back to zero.
  if (!session_token(session)) chat::update_unread_indicator(state.app, 0);
}

// Holds the session lock from the comparison to the last announcement. Of several calls that fail
// with the same token, the first empties the session and the later ones find no token and return,
// so the user is told once. Without a failed_token, whatever session is in place is ended.
void sign_out_session_gone(AppState& state, const std::string& reason, const std::optional<std::string>& failed_token) {
  auto session = state.session.lock();
  const auto current = session_token(*session);
  if (!current) return;
  // A call made with an older session says nothing about the one in place now.
  if (failed_token && *failed_token != *current) return;
  log::warn(kLog, "the session is gone; signing out", {{"reason", reason}});
  *session = Session{};
  state.session_registry->broadcast_session_ended(reason);
  ipc::forget_grants_of_account(state);
  // Unlike in logout, a failure here does not bring the session back: the API has already refused
  // it, so it stays cleared in memory and the failure is only logged.
  if (auto cleared = clear_stored_session(); !cleared) {
    log::warn(kLog, "could not clear the keychain entry", {{"error", cleared.error().message}});
  }
  emit_session_changed(state, *session, reason);
}

void apply_session_loss(AppState& state, const api::ApiError& e, const std::optional<std::string>& token) {
  if (auto reason = session_loss_reason(e)) sign_out_session_gone(state, *reason, token);
}

// The valid() test matters because waiting on a future without shared state is undefined. The wait
// is bounded: after five seconds the answer is the session as it stands then, which may still be
// signed out.
SessionView current_session(AppState& state) {
  // The stored session is read at start off the event-loop thread; the interface's first ask
  // waits for it a little, so that a signed-in user does not see the sign-in screen flash by.
  if (state.session_restored.valid()) state.session_restored.wait_for(std::chrono::seconds(5));
  return session_view(*state.session.lock());
}

// Asks the API for the profile and answers it as JSON. Failures come back as user text, and one
// that means a lost session also signs the user out before this returns.
std::expected<json::Value, std::string> fetch_profile(AppState& state) {
  const auto token = session_token(*state.session.lock());
  if (!token) return std::unexpected(std::string("Not signed in"));
  auto client = api::api_client_from_state(state, token);
  if (!client) return std::unexpected(client.error());
  // Filled by the innermost reader below; still empty after a successful call, it means that the
  // API knows no user for this token.
  std::optional<Me> me;
  auto done = api::graphql(*client, "identity.me", api::documents::kLauncherMe, "LauncherMe", json::Value(nullptr),
                           [&](const json::Value& data) -> std::expected<void, json::JsonError> {
                             json::RecordReader r(data, "struct ResponseData");
                             r.custom("identity", [&](const json::Value& id) -> std::expected<void, json::JsonError> {
                               json::RecordReader ir(id, "struct LauncherMeIdentity");
                               ir.custom("me", [&](const json::Value& m) -> std::expected<void, json::JsonError> {
                                 // Null is accepted here rather than reported as a malformed
                                 // reply, so that the check after the call can treat it as a lost
                                 // session.
                                 if (m.is_null()) return {};
                                 auto parsed = me_from_json(m);
                                 if (!parsed) return std::unexpected(std::move(parsed.error()));
                                 me = std::move(*parsed);
                                 return {};
                               });
                               return ir.finish();
                             }, true);
                             return r.finish();
                           });
  std::optional<api::ApiError> failure;
  if (!done) {
    failure = done.error();
  } else if (!me) {
    // A null "me" thus takes the same path as a refused token: unauthorized gives the reason
    // "expired", and the session is ended if it still has this token.
    failure = api::ApiError::unauthorized();
  }
  if (failure) {
    apply_session_loss(state, *failure, token);
    return std::unexpected(api::describe_api_error(*failure));
  }
  return profile_json(*me);
}

// The server call is an attempt only: whether it fails or no client can be built, the local
// session is still cleared. What decides the result is the deletion of the stored entry.
std::expected<void, std::string> logout(AppState& state) {
  const auto token = session_token(*state.session.lock());
  if (token) {
    auto client = api::api_client_from_state(state, token);
    if (!client) {
      log::warn(kLog, "could not build an api client for logout", {{"error", client.error()}});
    } else {
      auto done = api::graphql(*client, "identity.logout", api::documents::kLogout, "Logout", json::Value(nullptr),
                               [](const json::Value& data) -> std::expected<void, json::JsonError> {
                                 json::RecordReader r(data, "struct ResponseData");
                                 r.custom("identity", [](const json::Value& id) -> std::expected<void, json::JsonError> {
                                   // The flag must be present and readable, but its value changes
                                   // nothing: the local logout goes ahead either way.
                                   bool ignored = false;
                                   json::RecordReader ir(id, "struct LogoutIdentity");
                                   ir.required("logout", ignored);
                                   return ir.finish();
                                 }, true);
                                 return r.finish();
                               });
      if (!done) {
        log::warn(kLog, "server-side logout failed; clearing the local session anyway",
                  {{"error", api::describe_api_error(done.error())}});
      }
    }
  }
  // Memory first and the stored entry under the same lock, so that no save made meanwhile can
  // bring the session back.
  auto session = state.session.lock();
  // Kept to undo the next step. If the stored entry survived while memory was empty, the user
  // would look signed out now and be signed in again from that entry at a later start.
  const Session before = *session;
  *session = Session{};
  if (auto cleared = clear_stored_session(); !cleared) {
    *session = before;
    log::warn(kLog, "logout: the stored session could not be deleted; still signed in",
              {{"error", cleared.error().message}});
    // Only an unreachable keyring gets the text with advice; other errors are passed on in their
    // own words.
    if (cleared.error().kind == platform::keyring::KeyringError::Kind::unavailable)
      return std::unexpected(std::string(kKeyringUnreachable));
    return std::unexpected(cleared.error().message);
  }
  // Reached only when the stored entry is gone, so listeners are never told of an end that was
  // taken back.
  state.session_registry->broadcast_session_ended("signed-out");
  ipc::forget_grants_of_account(state);
  return {};
}

// Copies the token out under the lock, which is free again when the caller gets it.
std::optional<std::string> session_token_blocking(AppState& state) { return session_token(*state.session.lock()); }

}  // namespace orvane::auth
