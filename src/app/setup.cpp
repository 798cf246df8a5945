#include "app/setup.hpp"

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/deep_link_intake.hpp"
#include "app/restart.hpp"
#include "auth/registration.hpp"
#include "auth/session_store.hpp"
#include "deep_links/deep_link_routing.hpp"
#include "ipc/session_channel.hpp"
#include "platform/log/log.hpp"

namespace orvane {

namespace log = platform::log;

namespace {
constexpr std::string_view kLog = "orvane::setup";
}

std::shared_ptr<AppState> setup_app_state(const startup::Prepared& prepared, AppHandle& app, DeepLinkIntake& intake) {
  auth::select_session_account(prepared.config.api.base_url);
  auth::Session session = auth::load_session();
  if (auth::discard_retired_session(session)) {
    if (auto saved = auth::save_session(session); !saved) {
      log::warn(kLog, "could not rewrite the retired session entry", {{"error", saved.error().message}});
    } else {
      log::info(kLog, "discarded a stored session in a retired keychain layout; sign-in required");
    }
  }
  const bool restored_signed_in = auth::is_signed_in(session);
  const bool restored_registered = session.registered;
  if (!prepared.config.require_login && !restored_signed_in) {
    session = auth::Session{auth::kSessionSchema, prepared.config.dev_session_token, std::nullopt, "dev", {}, false};
    log::warn(kLog, "require_login is off - seeding a placeholder dev session (no real auth)");
  }

  auto state = std::make_shared<AppState>(prepared.config, prepared.builtin_api, prepared.settings,
                                          prepared.launcher_state, prepared.log_filter_reload, app);
  *state->session.lock() = std::move(session);
  app.managed().manage(state);

  if (restored_signed_in && !restored_registered) auth::spawn_session_registration(*state);
  // A failed start is logged and kept as the channel's status error.
  if (state->settings.lock()->session_channel_enabled) static_cast<void>(ipc::start_session_channel(app));
  deep_links::setup_deep_links(*state, intake, prepared.args);
  deep_links::register_deep_link_scheme(installed_program().string());
  return state;
}

}  // namespace orvane
