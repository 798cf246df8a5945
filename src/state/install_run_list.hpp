#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quarn-core/run/pause_flag.hpp"

namespace orvane::state {

// The stop request of one install run: the pause flag its engine work watches and whether the
// stop is to discard the partial install. Each run has its own, so that a request that starts
// while another run is stopping cannot take that stop back.
struct RunControl {
  quarn::PauseFlag pause = quarn::new_pause_flag();
  std::atomic<bool> discard{false};
  // The user asked for the stop (not a game that started): it is not taken back when games exit.
  std::atomic<bool> by_user{false};
  // What the run installs.
  std::string game_id;
  std::string display_name;
};

// The install runs in progress in this process. Callers take the application's install_job
// lock first, so that starts and stops are seen in one order.
class InstallRunList {
 public:
  // A new run; a pause left on `shared` from an earlier stop is cleared when no other run is
  // left to stop (while another is still stopping it stays set).
  std::shared_ptr<RunControl> add(quarn::PauseFlag& shared, std::string game_id = {},
                                  std::string display_name = {});
  void remove(const std::shared_ptr<RunControl>& run);
  // Asks every run to stop, marking each to be discarded when `discard` is true, and sets
  // `shared`. Does not wait for the runs to stop; gives the runs it stopped.
  std::vector<std::shared_ptr<RunControl>> stop_all(quarn::PauseFlag& shared, bool discard);
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<RunControl>> runs_;
};

}  // namespace orvane::state
