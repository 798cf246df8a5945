#include "app/quit.hpp"

#include "app/app_state.hpp"
#include "platform/http/http_client.hpp"
#include "platform/log/log.hpp"
#include "updates/install_runs.hpp"

namespace orvane {

void stop_running_work(AppState& state) {
  platform::log::info("orvane::quit", "quit: asking running work to stop");
  platform::http::abort_all_transfers();
  updates::pause_installs(state, /*discard=*/false);
}

}  // namespace orvane
