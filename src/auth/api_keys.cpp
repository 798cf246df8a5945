/*
 * Lists, creates and revokes the account's API keys through GraphQL. Each operation gets a client
 * tied to the current token from api_keys_client, unwraps its part of the reply with in_api_keys
 * and turns key records into the interface's JSON with key_view. Results are collected in locals
 * that the reader callbacks fill, and they are used only after the call has succeeded. A failed
 * call passes through map_account_error, which may also end the session, so the token that made
 * the call travels beside the client.
 */
#include "auth/api_keys.hpp"

#include <fmt/format.h>

#include "api/api_client.hpp"
#include "api/documents.hpp"
#include "app/app_state.hpp"
#include "auth/account.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/serialize.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::auth {

namespace json = platform::json;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::auth";
// The scopes that create_api_key lets through. Only what is sent is checked against them; key_view
// does not use them.
constexpr std::string_view kScopes[] = {"kiv_read", "kiv_publish", "launcher_read", "launcher_write"};

// One key record, read strictly and kept as the interface's view: scope and status texts
// outside the API's lists are carried as they came.
std::expected<json::Value, json::JsonError> key_view(const json::Value& v) {
  std::string id, name, prefix, status, created_at;
  std::vector<std::string> scopes;
  std::optional<std::string> expires_at, last_used_at, revoked_at;
  // The 9 matches the nine fields read below, so a field added to or taken from the record has to
  // change it too.
  json::RecordReader r(v, "struct ApiKey", 9, json::RecordReader::Positional::exact);
  r.required("id", id);
  r.required("name", name);
  r.required("prefix", prefix);
  r.required("scopes", scopes);
  r.required("status", status);
  r.required("created_at", created_at);
  r.field("expires_at", expires_at);
  r.field("last_used_at", last_used_at);
  r.field("revoked_at", revoked_at);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  // The three dates that may be missing are written as null, so that their members are in every
  // view.
  auto opt = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); };
  json::Value out = json::Value::object();
  out.set("id", id);
  out.set("name", name);
  out.set("prefix", prefix);
  json::Value list = json::Value::array();
  for (const auto& s : scopes) list.push(s);
  out.set("scopes", std::move(list));
  out.set("status", status);
  out.set("created_at", created_at);
  out.set("expires_at", opt(expires_at));
  out.set("last_used_at", opt(last_used_at));
  out.set("revoked_at", opt(revoked_at));
  return out;
}

// Reads data.apiKeys.<member> with `read`.
std::expected<void, json::JsonError> in_api_keys(
    const json::Value& data, std::string_view member,
    const std::function<std::expected<void, json::JsonError>(const json::Value&)>& read) {
  // Both levels are closed with finish(), so an error inside `read` or in the wrapping objects
  // comes back as the error of the whole reply.
  json::RecordReader r(data, "struct ResponseData");
  r.custom("apiKeys", [&](const json::Value& keys) -> std::expected<void, json::JsonError> {
    json::RecordReader kr(keys, "struct ApiKeys");
    kr.custom(member, read, true);
    return kr.finish();
  }, true);
  return r.finish();
}

// A client with the token it was built for. The token is needed again after a failure, when the
// session in place may already be another one.
struct Client {
  api::ApiClient client;
  std::optional<std::string> token;
};

// Refuses with a text for the user when nobody is signed in, before any client is built. The
// session lock lasts only for the copy of the token.
std::expected<Client, std::string> api_keys_client(AppState& state) {
  const auto token = session_token(*state.session.lock());
  if (!token) return std::unexpected(std::string("Sign in to manage API keys."));
  auto client = api::api_client_from_state(state, token);
  if (!client) return std::unexpected(client.error());
  return Client{std::move(*client), token};
}

// More than a translation: an error that means a lost session signs the user out here, provided
// that `token` is still the current one. The caller gets the error text in either case.
std::string map_account_error(AppState& state, const api::ApiError& e, const std::optional<std::string>& token) {
  apply_session_loss(state, e, token);
  return api::describe_api_error(e);
}

}  // namespace

// Answers an array of key views in the order of the reply; an account without keys gives an empty
// array.
std::expected<json::Value, std::string> list_api_keys(AppState& state) {
  auto c = api_keys_client(state);
  if (!c) return std::unexpected(c.error());
  json::Value list = json::Value::array();
  auto done = api::graphql(c->client, "apiKeys.list", api::documents::kApiKeysList, "ApiKeysList", json::Value(nullptr),
                           [&](const json::Value& data) {
                             return in_api_keys(data, "list", [&](const json::Value& l) -> std::expected<void, json::JsonError> {
                               if (!l.is_array()) return std::unexpected(json::invalid_type(l, "a sequence"));
                               for (const auto& item : l.items()) {
                                 auto view = key_view(item);
                                 // One unreadable record fails the whole listing. The views
                                 // already pushed are dropped with `list`, so the user never sees
                                 // a part of the keys as if it were all of them.
                                 if (!view) return std::unexpected(std::move(view.error()));
                                 list.push(std::move(*view));
                               }
                               return {};
                             });
                           });
  if (!done) return std::unexpected(map_account_error(state, done.error(), c->token));
  return list;
}

// Checks the name and the scopes before anything is sent, so a refused input creates no key. The
// expiry text is passed on unchecked, and none is sent as null.
std::expected<json::Value, std::string> create_api_key(AppState& state, const std::string& name,
                                                       const std::vector<std::string>& scopes,
                                                       const std::optional<std::string>& expires_at) {
  // The trimmed form is both tested and sent: "  ci  " creates a key named "ci", and a name of
  // spaces alone is refused.
  const std::string trimmed(platform::text::trim(name));
  if (trimmed.empty()) return std::unexpected(std::string("Give the key a name."));
  if (scopes.empty()) return std::unexpected(std::string("Choose at least one scope."));
  auto c = api_keys_client(state);
  if (!c) return std::unexpected(c.error());
  json::Value scope_list = json::Value::array();
  for (const auto& s : scopes) {
    // The first unknown scope ends the call: for "kiv_read" and "admin" the first is accepted, the
    // second is named in the error, and no request is made.
    bool known = false;
    for (auto k : kScopes) known = known || s == k;
    if (!known) return std::unexpected(fmt::format("unknown API key scope `{}`", s));
    scope_list.push(s);
  }
  json::Value variables = json::Value::object();
  variables.set("name", trimmed);
  variables.set("scopes", std::move(scope_list));
  variables.set("expires_at", expires_at ? json::Value(*expires_at) : json::Value(nullptr));
  // The reply holds the secret in "key" and the record beside it in "api_key". They are kept apart
  // so that `view`, from which the log line below is made, never contains the secret.
  std::string secret;
  json::Value view;
  auto done = api::graphql(c->client, "apiKeys.create", api::documents::kApiKeysCreate, "ApiKeysCreate", variables,
                           [&](const json::Value& data) {
                             return in_api_keys(data, "create", [&](const json::Value& created) -> std::expected<void, json::JsonError> {
                               json::RecordReader r(created, "struct ApiKeysCreateApiKeysCreate");
                               r.required("key", secret);
                               r.custom("api_key", [&](const json::Value& k) -> std::expected<void, json::JsonError> {
                                 auto v = key_view(k);
                                 if (!v) return std::unexpected(std::move(v.error()));
                                 view = std::move(*v);
                                 return {};
                               }, true);
                               return r.finish();
                             });
                           });
  if (!done) return std::unexpected(map_account_error(state, done.error(), c->token));
  // key_view sets "id" and "scopes" in each view it returns, which is why the results of find are
  // used here without a test.
  log::info(kLog, "created an API key",
            {{"id", view.find("id")->as_string()}, {"scopes", json::to_compact(*view.find("scopes"))}});
  json::Value out = json::Value::object();
  out.set("key", std::move(secret));
  out.set("api_key", std::move(view));
  return out;
}

// Answers the key's record as it stands after the revocation, so the interface can update its row
// without a new listing. The id is not checked here; one that the API rejects comes back as the
// API's error.
std::expected<json::Value, std::string> revoke_api_key(AppState& state, const std::string& id) {
  auto c = api_keys_client(state);
  if (!c) return std::unexpected(c.error());
  json::Value variables = json::Value::object();
  variables.set("id", id);
  json::Value view;
  auto done = api::graphql(c->client, "apiKeys.revoke", api::documents::kApiKeysRevoke, "ApiKeysRevoke", variables,
                           [&](const json::Value& data) {
                             return in_api_keys(data, "revoke", [&](const json::Value& k) -> std::expected<void, json::JsonError> {
                               auto v = key_view(k);
                               if (!v) return std::unexpected(std::move(v.error()));
                               view = std::move(*v);
                               return {};
                             });
                           });
  // Returning here keeps the log line below, which reads `view`, from running on a value that was
  // never filled.
  if (!done) return std::unexpected(map_account_error(state, done.error(), c->token));
  log::info(kLog, "revoked an API key", {{"id", view.find("id")->as_string()}});
  return view;
}

}  // namespace orvane::auth
