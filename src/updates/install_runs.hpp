#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "quarn-core/run/pause_flag.hpp"
#include "state/install_run_list.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::updates {

using state::RunControl;

// One install run while it is in progress; leaves the list of active runs when dropped.
class ActiveRun {
 public:
  explicit ActiveRun(AppState& state, std::string game_id = {}, std::string display_name = {});
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;
  ~ActiveRun();

  const std::shared_ptr<RunControl>& control() const { return control_; }
  // Whether the run was asked to stop; when it was, also takes its discard mark.
  bool paused() const { return quarn::is_paused(control_->pause); }
  bool take_discard() const { return control_->discard.exchange(false); }
  // Whether a game that is playing holds it (AppState::gameplay_holds).
  bool held() const;

 private:
  AppState& state_;
  std::shared_ptr<RunControl> control_;
};

// Stops every install run in progress, marking each to be discarded when `discard` is true,
// and sets the application's shared pause flag (which others read to learn that downloads are
// paused). Does not wait for the runs to stop. Quit calls it with `discard` false. A stop asked
// for here is the user's: runs that games hold end stopped instead of going on once they exit.
void pause_installs(AppState& state, bool discard);

// Stops the runs in progress while a game plays; each waits, held, to go on when
// resume_installs_after_gameplay lets it.
void pause_installs_for_gameplay(AppState& state);
// Clears the shared pause and lets the held runs go on.
void resume_installs_after_gameplay(AppState& state);

}  // namespace orvane::updates
