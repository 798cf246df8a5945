#include "app/setup.hpp"

#include "accelerator/accelerator_links.hpp"
#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/deep_link_intake.hpp"
#include "app/restart.hpp"
#include "apps/relocation.hpp"
#include "auth/account.hpp"
#include "auth/registration.hpp"
#include "auth/session_store.hpp"
#include "calls/game_notices.hpp"
#include "chat/chat_hub.hpp"
#include "chat/realtime.hpp"
#include "chat/show_in_game.hpp"
#include "deep_links/deep_link_routing.hpp"
#include "ipc/package_updates.hpp"
#include "ipc/session_channel.hpp"
#include "kiv/listing_refresh.hpp"
#include "kiv/peer_requests.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "self_update/bundle_type.hpp"
#include "self_update/self_update_state.hpp"
#include "self_update/temp_folders.hpp"
#include "shortcuts/shortcut_sync.hpp"
#include "steamvr/steamvr_registration.hpp"

namespace orvane {

namespace log = platform::log;

namespace {
constexpr std::string_view kLog = "orvane::setup";
}

namespace {

// The session as stored, with the retired layout discarded and the placeholder seeded when
// sign-in is not required; registration is started when due. Runs on the blocking pool: the
// keyring may take long to answer, or never. Whatever a sign-in put in place meanwhile wins.
void restore_session(AppState& state, const auth::Session& placeholder) {
  auth::Session session = auth::load_session();
  if (auth::discard_retired_session(session)) {
    if (auto saved = auth::save_session(session); !saved) {
      log::warn(kLog, "could not rewrite the retired session entry",
                {{"error", saved.error().message}});
    } else {
      log::info(kLog, "discarded a stored session in a retired keychain layout; sign-in required");
    }
  }
  const bool restored_signed_in = auth::is_signed_in(session);
  const bool restored_registered = session.registered;
  if (!state.config.require_login && !restored_signed_in) {
    session = placeholder;
    log::warn(kLog, "require_login is off - seeding a placeholder dev session (no real auth)");
  }
  bool changed = false;
  {
    auto current = state.session.lock();
    if (current->token != placeholder.token && auth::is_signed_in(*current)) return;
    changed = current->token != session.token;
    *current = session;
  }
  if (restored_signed_in && !restored_registered) auth::spawn_session_registration(state);
  // For an interface that was told of the session in place before, the keyring being slow.
  if (changed) auth::emit_session_changed(state, session, "restored");
}

// A first start's settings and state, saved as the launcher's own saves are: under their locks,
// whatever changed since they were read. Their writes and flushes need not hold the window's
// first frame back, as nothing reads the files before a save of the same records.
void save_first_start_files(AppState& state, bool settings, bool launcher_state) {
  if (settings) core::save_initial_settings(*state.settings.lock());
  if (launcher_state) state::save_initial_launcher_state(*state.launcher_state.lock());
}

// What the session channel and the chat take from the package manager and the started games.
void connect_services(AppState& state) {
  state.channel_services.set_package_reports(
      [](AppState& s, const std::string& path)
          -> std::expected<platform::json::Value, ipc::ProjectQueryFailure> {
        auto shared = s.app.managed().try_get<AppState>();
        if (!shared) {
          return std::unexpected(ipc::ProjectQueryFailure{ipc::ProjectQueryFailure::Kind::failed,
                                                          "the launcher is still starting"});
        }
        auto report = kiv::report_project_packages(shared, path);
        if (!report) {
          const bool no_project = report.error().kind == kiv::PeerFailure::Kind::not_a_project;
          return std::unexpected(
              ipc::ProjectQueryFailure{no_project ? ipc::ProjectQueryFailure::Kind::not_a_project
                                                  : ipc::ProjectQueryFailure::Kind::failed,
                                       std::move(report.error().text)});
        }
        return kiv::to_json(*report);
      });
  // After a listing refresh, connected editors hear of their projects' updates.
  kiv::set_update_broadcast([](AppHandle& app) {
    if (auto shared = app.managed().try_get<AppState>()) ipc::broadcast_package_updates(*shared);
  });
  chat::set_show_chat_in_game(
      +[](AppHandle& app, const std::optional<std::string>& conversation,
          const std::optional<std::string>& user) -> std::expected<bool, std::string> {
        auto shared = app.managed().try_get<AppState>();
        if (!shared) return false;
        return calls::show_chat_in_game(*shared, conversation, user);
      });
}

// Slot empty, lock free; the updater's endpoint and key from the manifest, as overridden.
std::shared_ptr<self_update::SelfUpdateState> make_self_update_state(
    const startup::Prepared& prepared) {
  const platform::json::Value* plugin =
      prepared.manifest ? prepared.manifest->plugins.find("updater") : nullptr;
  self_update::UpdaterSetup setup{
      self_update::updater_config_from(plugin ? *plugin : platform::json::Value::object()),
      prepared.config.app_version, self_update::recorded_bundle_type()};
  return std::make_shared<self_update::SelfUpdateState>(std::move(setup));
}

}  // namespace

std::shared_ptr<AppState> setup_app_state(const startup::Prepared& prepared, AppHandle& app,
                                          DeepLinkIntake& intake) {
  auth::select_session_account(prepared.config.api.base_url);
  const auth::Session placeholder{
      auth::kSessionSchema, prepared.config.dev_session_token, std::nullopt, "dev", {}, false};

  auto state = std::make_shared<AppState>(prepared.config, prepared.builtin_api, prepared.settings,
                                          prepared.launcher_state, prepared.log_filter_reload, app);
  // Signed out (or the placeholder) until the keyring answers.
  if (!prepared.config.require_login) *state->session.lock() = placeholder;
  auto restored = std::make_shared<std::promise<void>>();
  state->session_restored = restored->get_future().share();
  app.managed().manage(state);
  if (prepared.settings_unsaved || prepared.launcher_state_unsaved) {
    app.runtime().spawn_blocking([state, settings = prepared.settings_unsaved,
                                  launcher_state = prepared.launcher_state_unsaved] {
      save_first_start_files(*state, settings, launcher_state);
    });
  }
  connect_services(*state);
  // After AppState, before the chat hub.
  app.managed().manage(make_self_update_state(prepared));
  app.managed().manage(std::make_shared<chat::ChatHub>());
  // The first background task; it waits for a session and a chat endpoint, and never ends.
  chat::start_chat_realtime(app);
  app.runtime().spawn_blocking([state, placeholder, restored] {
    restore_session(*state, placeholder);
    restored->set_value();
  });

  // A failed start is logged and kept as the channel's status error.
  if (state->settings.lock()->session_channel_enabled)
    static_cast<void>(ipc::start_session_channel(app));
  // A move of a game that a crash or a failure stopped part-way is brought to its end.
  app.runtime().spawn_blocking([state] { apps::settle_stopped_relocations(*state); });
  kiv::refresh_kiv_listings(app);
  accelerator::spawn_accelerator_sweep(app);
  deep_links::setup_deep_links(*state, intake, prepared.args);
  const std::filesystem::path program = installed_program();
  // The build folders of updates that a kill or a crash cut short. A download locks the folder
  // it makes at once; a minute leaves alone one that another start has just made.
  app.runtime().spawn_blocking([program] {
    const std::size_t swept =
        self_update::sweep_stale_private_folders(program, std::chrono::minutes(1));
    if (swept > 0)
      log::info(kLog, "removed the folders of interrupted updates", {{"count", swept}});
  });
  // xdg-mime and update-desktop-database take a while; the page does not wait for them.
  const auto bundle = self_update::recorded_bundle_type();
  const bool package_declares_scheme =
      bundle == self_update::BundleType::deb || bundle == self_update::BundleType::rpm;
  app.runtime().spawn_blocking([program = program.string(), package_declares_scheme] {
    deep_links::register_deep_link_scheme(program, package_declares_scheme);
  });
  // Not waited for: SteamVR's and Steam's files may take a while, and Steam may be running.
  const bool steamvr_library = state->settings.lock()->steamvr_library;
  app.runtime().spawn_blocking(
      [steamvr_library] { steamvr::register_steamvr_app(steamvr_library); });
  shortcuts::save_shortcut_state(*state);
  return state;
}

}  // namespace orvane
