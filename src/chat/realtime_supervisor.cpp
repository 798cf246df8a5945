#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "chat/chat_endpoint.hpp"
#include "chat/chat_hub.hpp"
#include "chat/realtime.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::chat {

void run_chat_supervisor(AppHandle& app, const RealtimeTiming& timing) {
  auto hub = app.managed().try_get<ChatHub>();
  if (!hub) {
    platform::log::error("orvane::chat",
                         "the chat hub is not in the managed state; no realtime stream");
    return;
  }
  std::uint32_t attempt = 0;
  while (!hub->reconnect.closed()) {
    std::optional<std::string> base;
    std::optional<std::string> token;
    if (auto state = app.managed().try_get<AppState>()) {
      base = chat_api_base_url(state->api_endpoint.current().base_url);
      token = auth::session_token(*state->session.lock());
    }
    if (!base || !token) {
      set_chat_connection_status(app, *hub, ChatConnectionStatus::disabled());
      hub->reconnect.wait();
      attempt = 0;
      continue;
    }
    set_chat_connection_status(app, *hub, ChatConnectionStatus::connecting());
    RealtimeOutcome outcome = run_realtime_stream(*base, *token, *hub, app, timing);
    switch (outcome.kind) {
      case RealtimeOutcome::Kind::restart:
        attempt = 0;
        break;
      case RealtimeOutcome::Kind::unauthenticated:
        set_chat_connection_status(app, *hub, ChatConnectionStatus::unauthenticated());
        hub->reconnect.wait();
        attempt = 0;
        break;
      case RealtimeOutcome::Kind::lost: {
        if (outcome.healthy) attempt = 0;
        set_chat_connection_status(app, *hub, ChatConnectionStatus::disconnected(outcome.detail));
        const auto delay = timing.backoff(attempt);
        if (hub->reconnect.wait_for(delay)) attempt = 0;
        break;
      }
    }
  }
}

void start_chat_realtime(AppHandle& app) {
  if (auto hub = app.managed().try_get<ChatHub>()) {
    app.runtime().on_shutdown([hub] { hub->reconnect.close(); });
  }
  // It waits for as long as the process lives: on the blocking pool, not holding a task worker.
  app.runtime().spawn_blocking([&app] { run_chat_supervisor(app); });
}

}  // namespace orvane::chat
