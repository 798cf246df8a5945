#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvane::state {

// What the window is told of the moves of games that an earlier run left unfinished: filled by
// the first settle of the recorded moves, emptied by the page taking it.
struct MoveNotices {
  // A state file may hold thousands of records; the rest are in the log.
  static constexpr std::size_t kKept = 8;
  bool earlier_runs_settled = false;
  std::vector<std::string> texts;
};

}  // namespace orvane::state
