/*
 * Lists each install run for as long as its ActiveRun lives, and stops or resumes the listed runs
 * for the user or for gameplay; everything but held() works under the install_job lock, so no run
 * joins or leaves the list midway through a stop.
 */
#include "updates/install_runs.hpp"

#include "app/app_state.hpp"

namespace orvane::updates {

ActiveRun::ActiveRun(AppState& state, std::string game_id, std::string display_name)
    : state_(state) {
  auto shared_flag = state_.install_job.lock();
  control_ = state_.install_runs.add(*shared_flag, std::move(game_id), std::move(display_name));
  // While games that asked for it play, a new run waits for them as the runs they stopped do.
  if (state_.games_pausing_updates.load() > 0) {
    // The run is already listed here, so it starts out paused and held, and resume_all() later
    // finds it.
    quarn::request_pause(control_->pause);
    quarn::request_pause(*shared_flag);
    state_.gameplay_holds.hold(control_);
  }
}

ActiveRun::~ActiveRun() {
  auto shared_flag = state_.install_job.lock();
  state_.install_runs.remove(control_);
}

bool ActiveRun::held() const {
  return state_.gameplay_holds.holds(*control_);
}

void pause_installs(AppState& state, bool discard) {
  auto shared_flag = state.install_job.lock();
  // The mark keeps a later gameplay pause from holding this run.
  for (const auto& run : state.install_runs.stop_all(*shared_flag, discard)) run->by_user = true;
  state.gameplay_holds.stop_all();
}

void pause_installs_for_gameplay(AppState& state) {
  auto shared_flag = state.install_job.lock();
  for (const auto& run : state.install_runs.stop_all(*shared_flag, false)) {
    if (!run->by_user) state.gameplay_holds.hold(run);
  }
}

void resume_installs_after_gameplay(AppState& state) {
  auto shared_flag = state.install_job.lock();
  quarn::clear_pause(*shared_flag);
  state.gameplay_holds.resume_all();
}

}  // namespace orvane::updates
