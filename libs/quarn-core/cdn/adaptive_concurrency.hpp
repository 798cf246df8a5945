#pragma once

#include <atomic>
#include <memory>

#include "platform/sync/semaphore.hpp"

namespace quarn {

// How many objects a client fetches at once: 8 at first, halved (down to 1) when the CDN
// throttles or fails, one more for every tenth success since the last failure (up to 64).
//
// Permits of fetches in flight are never taken away from them. When a throttle finds too few
// free permits, the rest is owed: each fetch that ends while a debt is open gives its permit up
// for good instead of back, so that the number of fetches in flight comes down to the new limit
// as they finish, even while others wait for permits.
class AdaptiveConcurrency {
 public:
  AdaptiveConcurrency(unsigned initial = 8, unsigned minimum = 1, unsigned maximum = 64,
                      unsigned step = 10);

  const std::shared_ptr<orvane::platform::sync::Semaphore>& semaphore() const { return sem_; }
  unsigned limit() const { return limit_.load(); }

  void on_success();
  void on_throttled();
  // Where every fetch's permit goes when it ends.
  void give_back(orvane::platform::sync::Permits permit);

 private:
  std::shared_ptr<orvane::platform::sync::Semaphore> sem_;
  std::atomic<unsigned> limit_;
  std::atomic<unsigned> debt_{0};
  std::atomic<unsigned> successes_{0};
  unsigned minimum_, maximum_, step_;
};

}  // namespace quarn
