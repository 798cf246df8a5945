#include "updates/install_runs.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "updates/install_request.hpp"

namespace orvane::updates {

namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::updates";

// How long a resumed run waits for the stopped one to let go of its install folder.
constexpr auto kStoppedRunLimit = std::chrono::seconds(60);

}  // namespace

ActiveRun::ActiveRun(AppState& state, std::string game_id, std::string display_name)
    : state_(state) {
  auto shared_flag = state_.install_job.lock();
  // A run of a game that a started game stopped takes its place: it is not started again later.
  std::erase_if(*state_.installs_paused_by_games.lock(), [&](const state::StoppedRun& r) {
    return !game_id.empty() && r.game_id == game_id;
  });
  control_ = state_.install_runs.add(*shared_flag, std::move(game_id), std::move(display_name));
}

ActiveRun::~ActiveRun() {
  auto shared_flag = state_.install_job.lock();
  state_.install_runs.remove(control_);
}

void pause_installs(AppState& state, bool discard) {
  auto shared_flag = state.install_job.lock();
  state.install_runs.stop_all(*shared_flag, discard);
  state.installs_paused_by_games.lock()->clear();
}

void pause_installs_for_gameplay(AppState& state) {
  auto shared_flag = state.install_job.lock();
  auto stopped = state.install_runs.stop_all(*shared_flag, false);
  auto kept = state.installs_paused_by_games.lock();
  for (auto& run : stopped) {
    // A run still winding down from an earlier game's stop is kept once.
    const bool known = std::ranges::any_of(
        *kept, [&](const state::StoppedRun& k) { return k.game_id == run->game_id; });
    if (!run->game_id.empty() && !known) kept->push_back({run, run->game_id, run->display_name});
  }
}

void resume_installs_after_gameplay(AppState& state) {
  std::vector<state::StoppedRun> runs;
  {
    auto shared_flag = state.install_job.lock();
    quarn::clear_pause(*shared_flag);
    runs.swap(*state.installs_paused_by_games.lock());
  }
  for (auto& stopped : runs) {
    state.app.runtime().spawn([&state, weak = std::move(stopped.run),
                               id = std::move(stopped.game_id),
                               name = std::move(stopped.display_name)] {
      // The stopped run still holds the install folder until it has wound down.
      const auto deadline = std::chrono::steady_clock::now() + kStoppedRunLimit;
      while (!weak.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      log::info(kLog, "install: resuming after gameplay", {{"game_id", id}});
      auto outcome = run_install_request(state, id, name);
      if (!outcome)
        log::warn(kLog, "install: could not resume after gameplay",
                  {{"game_id", id}, {"error", outcome.error()}});
    });
  }
}

}  // namespace orvane::updates
