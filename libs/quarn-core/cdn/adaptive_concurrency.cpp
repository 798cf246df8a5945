/*
 * Adjusts how many permits circulate: the limit grows by one per step_ successes and halves on a
 * throttle, within its bounds. Permits in use when the limit drops cannot be withdrawn at once, so
 * they are counted in debt_, which give_back() pays off as permits return and on_success() pays
 * off instead of adding new ones.
 */
#include "quarn-core/cdn/adaptive_concurrency.hpp"

#include <algorithm>

namespace quarn {

AdaptiveConcurrency::AdaptiveConcurrency(unsigned initial, unsigned minimum, unsigned maximum,
                                         unsigned step)
    : sem_(orvane::platform::sync::Semaphore::create(initial)),
      limit_(initial),
      minimum_(std::max(1u, minimum)),
      maximum_(std::max(maximum, initial)),
      step_(std::max(1u, step)) {}

void AdaptiveConcurrency::on_success() {
  const unsigned n = successes_.fetch_add(1) + 1;
  if (n % step_ != 0) return;
  unsigned l = limit_.load();
  // A failed exchange reloads l, so the maximum is checked again before each retry.
  while (l < maximum_) {
    if (limit_.compare_exchange_weak(l, l + 1)) {
      // A permit still owed stands in for the new one.
      unsigned d = debt_.load();
      while (d > 0) {
        if (debt_.compare_exchange_weak(d, d - 1)) return;
      }
      sem_->add(1);
      return;
    }
  }
}

void AdaptiveConcurrency::on_throttled() {
  successes_.store(0);
  unsigned l = limit_.load();
  while (true) {
    const unsigned target = std::max(l / 2, minimum_);
    if (target >= l) return;
    if (limit_.compare_exchange_weak(l, target)) {
      // From a limit of 9 with minimum 2 the target is 4: five are owed, idle permits first, the
      // rest as debt.
      unsigned owed = l - target;
      while (owed > 0) {
        auto p = sem_->try_acquire(1);
        if (!p) break;
        p.forget();
        --owed;
      }
      debt_.fetch_add(owed);
      return;
    }
  }
}

void AdaptiveConcurrency::give_back(orvane::platform::sync::Permits permit) {
  if (!permit) return;
  unsigned d = debt_.load();
  while (d > 0) {
    if (debt_.compare_exchange_weak(d, d - 1)) {
      permit.forget();
      return;
    }
  }
  permit.release();
}

}  // namespace quarn
