#pragma once

#include <chrono>

namespace orvane::platform::runtime {

// How many threads a lane may run, and how long one it can do without stays.
struct LaneLimits {
  unsigned keep = 1;  // threads kept however long they idle
  unsigned cap = 1;   // the most at once; tasks beyond them wait in the lane's queue
  // A thread beyond `keep` that has idled this long ends.
  std::chrono::milliseconds idle{std::chrono::seconds(30)};
};

}  // namespace orvane::platform::runtime
