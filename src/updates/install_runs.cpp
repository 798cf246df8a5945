#include "updates/install_runs.hpp"

#include "app/app_state.hpp"

namespace orvane::updates {

ActiveRun::ActiveRun(AppState& state) : state_(state) {
  auto shared_flag = state_.install_job.lock();
  control_ = state_.install_runs.add(*shared_flag);
}

ActiveRun::~ActiveRun() {
  auto shared_flag = state_.install_job.lock();
  state_.install_runs.remove(control_);
}

void pause_installs(AppState& state, bool discard) {
  auto shared_flag = state.install_job.lock();
  state.install_runs.stop_all(*shared_flag, discard);
}

}  // namespace orvane::updates
