#pragma once

#include "platform/sync/shared_flag.hpp"

namespace quarn {

// The stop request of an installation's work: set, work stops at its next check with Paused.
// The application keeps one for the whole process and hands it to every update.
using PauseFlag = orvane::platform::sync::SharedFlag;

inline PauseFlag new_pause_flag() {
  return PauseFlag();
}
inline void request_pause(const PauseFlag& f) {
  f.set();
}
inline void clear_pause(const PauseFlag& f) {
  f.clear();
}
inline bool is_paused(const PauseFlag& f) {
  return f.is_set();
}

}  // namespace quarn
