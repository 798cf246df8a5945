#pragma once

#include <optional>

#include "platform/sync/shared_flag.hpp"

namespace orvane::platform::sync {

// The stop of the work running on this thread: for work handed to a thread of its own whose
// waiter may give up on it (a request answered "timed out" at its deadline). While a scope
// lives, the long loops of the platform that the work runs through (a JSON parse, a reading of
// a large document) look at the flag now and then and end early once it is set, so that work
// nobody waits for any more does not go on for its full cost.
class WorkStopScope {
 public:
  explicit WorkStopScope(SharedFlag stop);
  WorkStopScope(const WorkStopScope&) = delete;
  WorkStopScope& operator=(const WorkStopScope&) = delete;
  ~WorkStopScope();

 private:
  std::optional<SharedFlag> previous_;
};

// Whether the work of the calling thread has been told to stop.
bool work_stopped();

}  // namespace orvane::platform::sync
