/*
 * Keeps the list of install runs in progress and passes stop requests to them through flags. A run
 * enters with add and stays listed after stop_all until remove takes it out.
 */
#include "state/install_run_list.hpp"

#include <algorithm>

namespace orvane::state {

std::shared_ptr<RunControl> InstallRunList::add(quarn::PauseFlag& shared, std::string game_id,
                                                std::string display_name) {
  auto run = std::make_shared<RunControl>();
  run->game_id = std::move(game_id);
  run->display_name = std::move(display_name);
  const std::lock_guard lock(mutex_);
  // Tested before the push: afterwards the list is never empty, and an old pause would stay set.
  if (runs_.empty()) quarn::clear_pause(shared);
  runs_.push_back(run);
  return run;
}

void InstallRunList::remove(const std::shared_ptr<RunControl>& run) {
  const std::lock_guard lock(mutex_);
  std::erase(runs_, run);
}

std::vector<std::shared_ptr<RunControl>> InstallRunList::stop_all(quarn::PauseFlag& shared,
                                                                  bool discard) {
  const std::lock_guard lock(mutex_);
  for (const auto& run : runs_) {
    // The discard mark first: a run that ends at this moment sees it no later than the pause.
    if (discard) run->discard.store(true);
    quarn::request_pause(run->pause);
  }
  quarn::request_pause(shared);
  // A copy made under the lock, so the caller can walk it while runs are removed.
  return runs_;
}

bool InstallRunList::empty() const {
  const std::lock_guard lock(mutex_);
  return runs_.empty();
}

}  // namespace orvane::state
