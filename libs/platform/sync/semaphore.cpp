/*
 * Counts free permits and queues the requests that cannot be met yet. Permits that are let go come
 * back through release(), which adds them to free_ and has take_ready() pull the waiters that now
 * fit, charging free_ for them under the mutex; grant() then runs their callbacks with the mutex
 * free. The blocking acquire() is acquire_async() plus a local condition variable, and a handle
 * withdraws its request by id.
 */
#include "platform/sync/semaphore.hpp"

#include <optional>
#include <utility>

namespace orvane::platform::sync {

std::shared_ptr<Semaphore> Semaphore::create(std::uint64_t permits) {
  return std::shared_ptr<Semaphore>(new Semaphore(permits));
}

Permits Semaphore::acquire(std::uint64_t n) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Permits> got;
  acquire_async(n, [&](Permits p) {
    // Notified under the lock: once the waiter sees the permits it may return and destroy m and
    // cv, and nothing touches them after the lock is released.
    const std::lock_guard lock(m);
    got = std::move(p);
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return got.has_value(); });
  return std::move(*got);
}

Permits Semaphore::try_acquire(std::uint64_t n) {
  const std::lock_guard lock(mutex_);
  if (!waiters_.empty() || free_ < n) return {};
  free_ -= n;
  return Permits(shared_from_this(), n);
}

AcquireHandle Semaphore::acquire_async(std::uint64_t n, Granted granted) {
  std::uint64_t id = 0;
  {
    const std::lock_guard lock(mutex_);
    // A request queues behind earlier waiters even when it would fit: with 3 free and a waiter for
    // 5, a request for 1 waits.
    if (waiters_.empty() && free_ >= n) {
      free_ -= n;
    } else {
      id = next_id_++;
      waiters_.push_back(Waiter{id, n, std::move(granted)});
    }
  }
  // Ids start at 1, so 0 means that the permits were taken above and `granted` was not moved into
  // the queue.
  if (id == 0) {
    granted(Permits(shared_from_this(), n));
    return {};
  }
  return AcquireHandle(weak_from_this(), id);
}

std::uint64_t Semaphore::available() const {
  const std::lock_guard lock(mutex_);
  return free_;
}

std::size_t Semaphore::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiters_.size();
}

void Semaphore::add(std::uint64_t n) {
  release(n);
}

std::deque<Semaphore::Waiter> Semaphore::take_ready() {
  std::deque<Waiter> ready;
  // With 5 free and waiters for 2, 4 and 1, the first is taken, 3 stay free, and the last waits
  // behind the 4 although it would fit.
  while (!waiters_.empty() && free_ >= waiters_.front().n) {
    free_ -= waiters_.front().n;
    ready.push_back(std::move(waiters_.front()));
    waiters_.pop_front();
  }
  return ready;
}

void Semaphore::grant(std::deque<Waiter> ready) {
  // Outside the lock: a callback may take or free permits of this semaphore itself.
  for (auto& w : ready) w.granted(Permits(shared_from_this(), w.n));
}

void Semaphore::release(std::uint64_t n) {
  std::deque<Waiter> ready;
  {
    const std::lock_guard lock(mutex_);
    free_ += n;
    ready = take_ready();
  }
  grant(std::move(ready));
}

bool Semaphore::cancel(std::uint64_t id) {
  std::deque<Waiter> ready;
  // Declared outside the locked block so that the callback's captures are destroyed after
  // unlocking: permits among them would call release(), which locks the same mutex.
  Granted dropped;
  {
    const std::lock_guard lock(mutex_);
    auto it = waiters_.begin();
    while (it != waiters_.end() && it->id != id) ++it;
    if (it == waiters_.end()) return false;
    dropped = std::move(it->granted);
    waiters_.erase(it);
    // A large request leaving the head may let the ones behind it through.
    ready = take_ready();
  }
  grant(std::move(ready));
  return true;
}

bool AcquireHandle::cancel() {
  auto s = sem_.lock();
  if (!s || id_ == 0) return false;
  const bool withdrawn = s->cancel(id_);
  id_ = 0;
  return withdrawn;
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
  if (count_ == 0) {
    *this = std::move(other);
    return;
  }
  count_ += std::exchange(other.count_, 0);
  other.sem_.reset();
}

void Permits::release() {
  // Both members are emptied before the call, so a second release() or the destructor gives
  // nothing back twice.
  auto sem = std::move(sem_);
  const std::uint64_t n = std::exchange(count_, 0);
  if (n > 0 && sem) sem->release(n);
}

}  // namespace orvane::platform::sync
