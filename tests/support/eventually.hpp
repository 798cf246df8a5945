#pragma once

#include <chrono>
#include <thread>

namespace orvane::testing {

// Waits until `condition` holds, checking every 50 ms, for at most `limit`; the generous default
// is for machines that are busy building while the tests run.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

}  // namespace orvane::testing
