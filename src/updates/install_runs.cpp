#include "updates/install_runs.hpp"

#include <mutex>
#include <vector>

#include "app/app_state.hpp"

namespace orvane::updates {

namespace {

// The runs in progress. Starts and stops take the install_job lock of the state first, so that
// they are seen in one order.
struct Runs {
  std::mutex mutex;
  std::vector<std::shared_ptr<RunControl>> list;
};

Runs& active_runs() {
  static Runs runs;
  return runs;
}

}  // namespace

ActiveRun::ActiveRun(AppState& state) : state_(state), control_(std::make_shared<RunControl>()) {
  auto shared_flag = state_.install_job.lock();
  Runs& runs = active_runs();
  std::lock_guard lock(runs.mutex);
  // A pause left over from an earlier stop means nothing once no run is left to stop; while
  // another run is still stopping it stays set.
  if (runs.list.empty()) quarn::clear_pause(*shared_flag);
  runs.list.push_back(control_);
}

ActiveRun::~ActiveRun() {
  auto shared_flag = state_.install_job.lock();
  Runs& runs = active_runs();
  std::lock_guard lock(runs.mutex);
  std::erase(runs.list, control_);
}

void pause_installs(AppState& state, bool discard) {
  auto shared_flag = state.install_job.lock();
  Runs& runs = active_runs();
  std::lock_guard lock(runs.mutex);
  for (const auto& run : runs.list) {
    // The discard mark first: a run that ends at this moment sees it no later than the pause.
    if (discard) run->discard.store(true);
    quarn::request_pause(run->pause);
  }
  quarn::request_pause(*shared_flag);
}

}  // namespace orvane::updates
