#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "state/install_run_list.hpp"

namespace orvane::state {

// The install runs that games stopped, or that started while games played, with the pause
// during gameplay on. Each waits in its own request until the last of those games exits, or
// until the user stops it. Callers take the application's install_job lock before hold, resume
// and stop, so that these are seen in one order with the starts and stops of runs.
class GameplayHolds {
 public:
  enum class Release { resumed, stopped };

  // Holds the run until released; holding it twice is holding it once.
  void hold(const std::shared_ptr<RunControl>& run);
  bool holds(const RunControl& run) const;
  // Lets every held run go on.
  void resume_all();
  // Lets every held run go, stopped.
  void stop_all();
  // Blocks until the run is let go, and says how; a run not held was let go at once, as stopped.
  Release wait(const RunControl& run);

 private:
  struct Held {
    std::shared_ptr<RunControl> run;
    bool released = false;
    Release how = Release::stopped;
  };
  void release_all(Release how);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Held>> held_;
};

}  // namespace orvane::state
