/*
 * Mints child credentials for local programs from the signed-in session and keeps them in that
 * session, keyed by the program's identity. A mint copies the token and any cached child under the
 * session lock, talks to the API without the lock, then locks again to store the result if the
 * session is still the same. API failures are mapped to SessionMintError kinds, and some of them
 * also sign the user out. The developer credential takes the same path under a fixed app identity.
 */
#include "auth/child_sessions.hpp"

#include <fmt/format.h>

#include "api/api_client.hpp"
#include "api/documents.hpp"
#include "app/app_state.hpp"
#include "auth/account.hpp"
#include "auth/session_store.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/utc_time.hpp"

namespace orvane::auth {

namespace json = platform::json;
namespace log = platform::log;
using api::ApiError;
using ipc::SessionMintError;

namespace {

constexpr std::string_view kLog = "orvane::auth";
constexpr std::string_view kLabel = "identity.createChildSession";
// One day in seconds. A cached child with 90000 seconds left is reused, one with 80000 is minted
// again.
constexpr std::int64_t kReuseFor = 86400;

// The last component of a path, or the whole path when it has none ("/", or one ending in
// ".."). Trailing "/" and "." components do not count: "/home/u/Proj/" names "Proj".
std::string last_component(const std::string& path) {
  // Example: "/home/u/Proj/./" loses "/", then "/.", and leaves "/home/u/Proj". The size check
  // keeps a lone "/" from being stripped; its empty name then makes the function return the whole
  // path.
  std::string_view p = path;
  while (true) {
    if (p.size() > 1 && p.ends_with('/')) {
      p.remove_suffix(1);
    } else if (p.ends_with("/.")) {
      p.remove_suffix(2);
    } else {
      break;
    }
  }
  const auto slash = p.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return path;
  return std::string(name);
}

struct Minted {
  std::string token;
  std::string expires_at;
};

// Each nested reader hands its finish() result to the reader around it. The output is filled in
// along the way, so use it only when this returns success.
std::expected<void, json::JsonError> read_minted(const json::Value& data, Minted& out) {
  json::RecordReader r(data, "struct ResponseData");
  r.custom("identity", [&](const json::Value& id) -> std::expected<void, json::JsonError> {
    json::RecordReader ir(id, "struct CreateChildSessionIdentity");
    ir.custom("createChildSession", [&](const json::Value& c) -> std::expected<void, json::JsonError> {
      json::RecordReader cr(c, "struct CreateChildSessionIdentityCreateChildSession");
      cr.required("token", out.token);
      cr.required("expires_at", out.expires_at);
      return cr.finish();
    }, true);
    return ir.finish();
  }, true);
  return r.finish();
}

}  // namespace

// The prefix keeps an app id and a project path with the same text apart: "x" becomes "app:x" or
// "project:x". These keys are saved with the session, so a change of format means stored children
// are no longer found.
std::string child_cache_key(const ipc::PeerIdentity& identity) {
  struct Visitor {
    std::string operator()(const ipc::AppIdIdentity& a) const { return "app:" + a.id; }
    std::string operator()(const ipc::ProjectPathIdentity& p) const { return "project:" + p.path; }
    std::string operator()(const ipc::ImageIdentity& i) const { return "image:" + i.image + "|" + i.signer; }
  };
  return std::visit(Visitor{}, identity);
}

// All four identity fields are sent, with null for those that do not apply. A blank name counts as
// no name: the project "/home/u/Proj/" with name "  " is sent with the name "Proj".
json::Value build_child_client_input(const ipc::PeerIdentity& identity, const std::optional<std::string>& name) {
  std::string chosen;
  if (name) chosen = std::string(platform::text::trim(*name));
  json::Value v = json::Value::object();
  json::Value app_id(nullptr), project_path(nullptr), image(nullptr), signer(nullptr);
  if (const auto* a = std::get_if<ipc::AppIdIdentity>(&identity)) {
    app_id = json::Value(a->id);
    if (chosen.empty()) chosen = a->id;
  } else if (const auto* p = std::get_if<ipc::ProjectPathIdentity>(&identity)) {
    project_path = json::Value(p->path);
    if (chosen.empty()) chosen = last_component(p->path);
  } else if (const auto* i = std::get_if<ipc::ImageIdentity>(&identity)) {
    image = json::Value(i->image);
    signer = json::Value(i->signer);
    if (chosen.empty()) chosen = last_component(i->image);
  }
  v.set("app_id", std::move(app_id));
  v.set("project_path", std::move(project_path));
  v.set("image", std::move(image));
  v.set("signer", std::move(signer));
  v.set("name", chosen);
  v.set("version", nullptr);
  return v;
}

std::expected<Child, SessionMintError> mint_child_session(AppState& state, const ipc::PeerIdentity& identity,
                                                          const std::optional<std::string>& name, bool force) {
  const std::string key = child_cache_key(identity);
  const std::int64_t now = platform::time::now_utc().seconds;
  std::optional<std::string> token;
  std::optional<ChildToken> cached;
  {
    // The lock covers only these copies, so other users of the session are not held up by the
    // network request. The price is that the session may change meanwhile, which is checked again
    // before caching.
    auto session = state.session.lock();
    token = session_token(*session);
    if (auto it = session->children.find(key); it != session->children.end()) cached = it->second;
  }
  if (!token) return std::unexpected(SessionMintError{SessionMintError::Kind::no_session, {}});
  if (cached && !force && cached->expires_at - now >= kReuseFor) return Child{cached->token, cached->expires_at};

  auto client = api::api_client_from_state(state, token);
  if (!client) return std::unexpected(SessionMintError{SessionMintError::Kind::api_refused, client.error()});
  json::Value variables = json::Value::object();
  variables.set("client", build_child_client_input(identity, name));
  Minted minted;
  auto done = api::graphql(*client, kLabel, api::documents::kCreateChildSession, "CreateChildSession", variables,
                           [&](const json::Value& data) { return read_minted(data, minted); });
  std::int64_t expires_at = 0;
  if (done) {
    // An empty token or an unreadable expiry is turned into an API error here, so that a bad reply
    // goes through the same failure handling as a refused request.
    if (minted.token.empty()) {
      done = std::unexpected(ApiError::other(fmt::format("{}: the api returned an empty token", kLabel)));
    } else if (auto e = api::parse_expires_at(kLabel, minted.expires_at)) {
      expires_at = *e;
    } else {
      done = std::unexpected(e.error());
    }
  }
  if (!done) {
    const ApiError& e = done.error();
    if (e.kind == ApiError::Kind::unauthorized) {
      sign_out_session_gone(state, "expired", token);
      return std::unexpected(SessionMintError{SessionMintError::Kind::session_invalid, {}});
    }
    // Only these two messages concern the account itself. Any other forbidden reply falls through
    // to api_refused below and leaves the user signed in.
    if (e.kind == ApiError::Kind::forbidden && (e.message == "account_banned" || e.message == "account_deleted")) {
      log::warn(kLog, "the api refused the account while minting a child session", {{"error", api::describe_api_error(e)}});
      sign_out_session_gone(state, "banned", token);
      return std::unexpected(SessionMintError{SessionMintError::Kind::account_not_allowed, {}});
    }
    // A child with 3600 seconds left is too short for normal reuse, so a mint is tried, but it can
    // still be served here. With force the caller gets the error instead.
    if (e.kind == ApiError::Kind::unreachable) {
      // A cached child is a fallback only while it is still valid; an expired one would be
      // refused by whoever the program hands it to.
      if (cached && !force && cached->expires_at > now) {
        log::warn(kLog, "could not reach the api to re-mint a child session; serving the cached one",
                  {{"error", api::describe_api_error(e)}});
        return Child{cached->token, cached->expires_at};
      }
      return std::unexpected(SessionMintError{SessionMintError::Kind::api_unreachable, api::describe_api_error(e)});
    }
    log::warn(kLog, "the api refused to mint a child session",
              {{"error", api::describe_api_error(e)}, {"client", ipc::debug_string(identity)}});
    return std::unexpected(SessionMintError{SessionMintError::Kind::api_refused, api::describe_api_error(e)});
  }

  // The user may have signed out or in again during the request. With no token left the new child
  // is dropped. With a different token it is returned but not cached, since it belongs to the
  // session that asked for it and not to the current one.
  auto session = state.session.lock();
  const auto current = session_token(*session);
  if (!current) return std::unexpected(SessionMintError{SessionMintError::Kind::session_invalid, {}});
  if (*current != *token) {
    log::warn(kLog, "the session changed during a mint; not caching the child", {{"client", ipc::debug_string(identity)}});
    return Child{minted.token, expires_at};
  }
  session->children[key] = ChildToken{minted.token, expires_at, now};
  // A failed save does not fail the mint: the child is already in the session in memory and can be
  // reused until the process ends.
  if (auto saved = save_session(*session); !saved) {
    log::warn(kLog, "could not persist a child token to the keychain", {{"error", saved.error().message}});
  }
  log::info(kLog, "minted a child session",
            {{"client", ipc::debug_string(identity)}, {"expires_at", static_cast<long long>(expires_at)}});
  return Child{minted.token, expires_at};
}

std::expected<json::Value, std::string> reveal_credential(AppState& state) {
  if (!state.settings.lock()->dev_mode) return std::unexpected(std::string("Developer mode is off"));
  // The temporary lock ends with this condition. It must not be held any longer, because
  // mint_child_session takes the same lock.
  if (!session_token(*state.session.lock())) return json::Value(nullptr);
  log::warn(kLog, "developer mode: revealing a developer child session to the UI");
  // The fixed identity gives the cache key "app:developer", so repeated reveals return the same
  // child while it has a day left.
  auto child = mint_child_session(state, ipc::AppIdIdentity{"developer"}, std::string("Developer"), false);
  if (!child) return std::unexpected(child.error().message());
  return json::Value(child->token);
}

}  // namespace orvane::auth
