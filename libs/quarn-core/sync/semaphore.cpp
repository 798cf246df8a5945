/*
 * Hands out permits from a counter kept under one mutex. Each non-empty grant shares ownership of
 * its semaphore, and releasing it adds its count back and wakes the waiters.
 */
#include "quarn-core/sync/semaphore.hpp"

#include <utility>

namespace quarn {

std::shared_ptr<Semaphore> Semaphore::create(std::uint64_t permits) {
  return std::shared_ptr<Semaphore>(new Semaphore(permits));
}

Permits Semaphore::acquire(std::uint64_t n) {
  std::unique_lock lock(mutex_);
  // Takes all n at once or none, in no queue order, so small requests can overtake a large one.
  freed_.wait(lock, [&] { return free_ >= n; });
  free_ -= n;
  return Permits(shared_from_this(), n);
}

Permits Semaphore::try_acquire(std::uint64_t n) {
  const std::lock_guard lock(mutex_);
  if (free_ < n) return {};
  free_ -= n;
  return Permits(shared_from_this(), n);
}

std::uint64_t Semaphore::available() const {
  const std::lock_guard lock(mutex_);
  return free_;
}

void Semaphore::add(std::uint64_t n) {
  release(n);
}

void Semaphore::release(std::uint64_t n) {
  {
    const std::lock_guard lock(mutex_);
    free_ += n;
  }
  // Waiters may want different amounts: with 2 free, waking only one that needs 3 would leave
  // another needing 1 asleep.
  freed_.notify_all();
}

Permits::Permits(Permits&& o) noexcept
    : sem_(std::move(o.sem_)), count_(std::exchange(o.count_, 0)) {}

Permits& Permits::operator=(Permits&& o) noexcept {
  if (this != &o) {
    release();
    sem_ = std::move(o.sem_);
    count_ = std::exchange(o.count_, 0);
  }
  return *this;
}

void Permits::merge(Permits&& other) {
  if (other.count_ == 0) return;
  // An empty holder may have no semaphore yet, so it takes the other's along with the count.
  if (count_ == 0) {
    *this = std::move(other);
    return;
  }
  count_ += std::exchange(other.count_, 0);
  other.sem_.reset();
}

void Permits::release() {
  if (count_ > 0 && sem_) sem_->release(count_);
  count_ = 0;
  sem_.reset();
}

}  // namespace quarn
