/*
 * Registers the signed-in session with the API and notes the success in the stored session. The
 * request works from a copy of the token with no lock held, so the session is locked and compared
 * again before it is marked. Failures are only logged, apart from API errors, which are also
 * passed to apply_session_loss.
 */
#include "auth/registration.hpp"

#include "api/api_client.hpp"
#include "api/documents.hpp"
#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "auth/account.hpp"
#include "auth/device.hpp"
#include "auth/session_store.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::auth {

namespace json = platform::json;
namespace log = platform::log;

namespace {
constexpr std::string_view kLog = "orvane::auth";
}

void register_launcher_session(AppState& state) {
  const auto token = session_token(*state.session.lock());
  if (!token) return;
  auto client = api::api_client_from_state(state, token);
  if (!client) {
    log::warn(kLog, "could not build an api client to register the session", {{"error", client.error()}});
    return;
  }
  json::Value variables = json::Value::object();
  // This can wait about three seconds for the hardware identifiers, one more reason not to hold
  // the session lock here.
  variables.set("device", build_device_input(state.app));
  bool registered = false;
  auto done = api::graphql(*client, "identity.registerLauncherSession", api::documents::kRegisterLauncherSession,
                           "RegisterLauncherSession", variables,
                           [&](const json::Value& data) -> std::expected<void, json::JsonError> {
                             json::RecordReader r(data, "struct ResponseData");
                             r.custom("identity", [&](const json::Value& id) -> std::expected<void, json::JsonError> {
                               json::RecordReader ir(id, "struct RegisterLauncherSessionIdentity");
                               ir.required("registerLauncherSession", registered);
                               return ir.finish();
                             }, true);
                             return r.finish();
                           });
  if (!done) {
    log::warn(kLog, "could not register this install's session", {{"error", api::describe_api_error(done.error())}});
    // Passes the token that was sent, since the session may hold another one by now.
    apply_session_loss(state, done.error(), token);
    return;
  }
  // A reply of false is the API declining: the next start tries again.
  if (!registered) {
    log::warn(kLog, "could not register this install's session", {{"error", "the api declined the registration"}});
    return;
  }
  log::info(kLog, "registered this install's session with the api");
  auto session = state.session.lock();
  // If token A was registered and the user has since signed in with token B, B must not be marked.
  // A session already marked needs no second write to the keyring.
  if (session_token(*session) != token || session->registered) return;
  session->registered = true;
  if (auto saved = save_session(*session); !saved) {
    log::warn(kLog, "could not persist the registered flag", {{"error", saved.error().message}});
  }
}

void spawn_session_registration(AppState& state) {
  // The task holds a reference, so the AppState must outlive it.
  state.app.runtime().spawn_network([&state] { register_launcher_session(state); });
}

}  // namespace orvane::auth
