#include "state/install_run_list.hpp"

#include <algorithm>

namespace orvane::state {

std::shared_ptr<RunControl> InstallRunList::add(quarn::PauseFlag& shared) {
  auto run = std::make_shared<RunControl>();
  const std::lock_guard lock(mutex_);
  if (runs_.empty()) quarn::clear_pause(shared);
  runs_.push_back(run);
  return run;
}

void InstallRunList::remove(const std::shared_ptr<RunControl>& run) {
  const std::lock_guard lock(mutex_);
  std::erase(runs_, run);
}

void InstallRunList::stop_all(quarn::PauseFlag& shared, bool discard) {
  const std::lock_guard lock(mutex_);
  for (const auto& run : runs_) {
    // The discard mark first: a run that ends at this moment sees it no later than the pause.
    if (discard) run->discard.store(true);
    quarn::request_pause(run->pause);
  }
  quarn::request_pause(shared);
}

bool InstallRunList::empty() const {
  const std::lock_guard lock(mutex_);
  return runs_.empty();
}

}  // namespace orvane::state
