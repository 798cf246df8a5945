#pragma once

#include <atomic>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>

#include "app/project_op_lock.hpp"
#include "auth/session.hpp"
#include "config/api_endpoint.hpp"
#include "config/app_config.hpp"
#include "game/started_games.hpp"
#include "ipc/channel_services.hpp"
#include "launcher-core/settings/settings.hpp"
#include "orvane-ipc/access/peer_access.hpp"
#include "orvane-ipc/channel/handoff_list.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "orvane-ipc/endpoint/channel_endpoint.hpp"
#include "platform/log/pipeline.hpp"
#include "platform/sync/guarded.hpp"
#include "quarn-core/cdn/bandwidth_limiter.hpp"
#include "quarn-core/install/install_run.hpp"
#include "quarn-core/run/pause_flag.hpp"
#include "state/gameplay_holds.hpp"
#include "state/install_run_list.hpp"
#include "state/launcher_state.hpp"
#include "state/move_notices.hpp"

namespace orvane {

class AppHandle;

// The one shared state of the launcher, which every command and most background work take.
// Each part has its own lock. Lock order: settings before launcher_state.
struct AppState {
  AppState(config::AppConfig loaded, config::ApiConfig builtin_api, core::Settings saved,
           state::LauncherState registry, platform::log::ReloadHandle reload, AppHandle& handle)
      : config(std::move(loaded)),
        api_endpoint(config.api),
        builtin_api_base_url(std::move(builtin_api.base_url)),
        builtin_auth_url(std::move(builtin_api.auth_url)),
        settings(std::move(saved)),
        launcher_state(std::move(registry)),
        log_filter_reload(reload),
        app(handle) {
    quarn::set_rate_limit(rate_limiter, settings.lock()->bandwidth_cap_bytes_per_sec);
  }

  // The signed-in session; its lock is the auth lock. No request is made while it is held,
  // and it is never held together with pending_sign_in.
  platform::sync::Guarded<auth::Session> session;
  // Ready once the stored session has been read at start, which happens off the event-loop
  // thread so that a slow keyring never holds the window back; not valid when nothing reads it.
  std::shared_future<void> session_restored;
  // The state value of the browser sign-in attempt in flight.
  platform::sync::Guarded<std::optional<std::string>> pending_sign_in;
  // As loaded at start, with the developer override applied; never changed.
  const config::AppConfig config;
  // The store API endpoint in use; the developer endpoint command replaces it.
  config::ApiEndpoint api_endpoint;
  // The configured endpoint before any developer override.
  const std::string builtin_api_base_url;
  const std::string builtin_auth_url;
  // Every change is saved while the lock is held.
  platform::sync::Guarded<core::Settings> settings;
  platform::sync::Guarded<state::LauncherState> launcher_state;
  // Moves an earlier run left unfinished, until the page takes what it is told of them.
  platform::sync::Guarded<state::MoveNotices> move_notices;
  // The games the launcher started, while their processes run.
  game::StartedGames started_games;
  // How many running games paused the update worker when they started; the last to exit
  // lifts the pause.
  std::atomic<unsigned> games_pausing_updates{0};
  // The process-wide pause flag that other subsystems read: cancel sets it beside each run's own
  // flags, and it is cleared when a run starts with no other run left stopping.
  platform::sync::Guarded<quarn::PauseFlag> install_job{quarn::new_pause_flag()};
  // The install runs in progress, each with its own stop request; changed with install_job
  // held (updates::ActiveRun, updates::pause_installs).
  state::InstallRunList install_runs;
  // The runs that games stopped or kept from starting, each waiting until the last of those
  // games exits.
  state::GameplayHolds gameplay_holds;
  // The one cap on downloaded bytes, shared by every install run; set from the saved cap.
  const quarn::BandwidthLimiter rate_limiter{quarn::new_rate_limiter(4194304)};
  // How every install run is sized and how long it waits for a download server that sends
  // nothing; the defaults, which tests shorten.
  quarn::RunTuning install_tuning;
  // How long the runs' downloads wait and how often they try again; the defaults, which tests
  // change.
  quarn::CdnTiming cdn_timing;
  const platform::log::ReloadHandle log_filter_reload;
  // The attached session-channel clients.
  const std::shared_ptr<ipc::SessionRegistry> session_registry{ipc::new_session_registry()};
  // The session channel's TCP listener.
  ipc::ChannelEndpoint session_channel;
  // Grants, declines and waiting access prompts of the session channel's peers.
  const std::shared_ptr<ipc::PeerAccess> peer_access{ipc::new_peer_access()};
  // What the session channel takes from other parts, and its time limits.
  ipc::ChannelServices channel_services;
  // Games started through their Easy Anti-Cheat launcher, expected on the session channel.
  ipc::HandoffList eac_handoffs;
  // Lets one package-manager project operation run at a time, the others waiting in turn.
  ProjectOpLock project_op_lock;
  // Asked once the launcher quits, for work that runs outside programs of its own (a Unity Hub
  // installing modules), so that they end with it.
  std::stop_source quitting;
  AppHandle& app;
};

}  // namespace orvane
