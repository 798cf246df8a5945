/*
 * Passes the stop request on to transfers, the realtime stream, installs and whatever watches
 * state.quitting, in that order.
 */
#include "app/quit.hpp"

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "chat/chat_hub.hpp"
#include "platform/http/http_client.hpp"
#include "platform/log/log.hpp"
#include "updates/install_runs.hpp"

namespace orvane {

// A quit before the hub is in the managed state skips closing the stream.
void stop_running_work(AppState& state) {
  platform::log::info("orvane::quit", "quit: asking running work to stop");
  platform::http::abort_all_transfers();
  // The realtime stream's supervisor never ends by itself.
  if (auto hub = state.app.managed().try_get<chat::ChatHub>()) hub->reconnect.close();
  updates::pause_installs(state, /*discard=*/false);
  state.quitting.request_stop();
}

}  // namespace orvane
