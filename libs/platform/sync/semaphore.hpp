#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orvane::platform::sync {

class Permits;
class AcquireHandle;

// A counting semaphore whose permits travel with the work they stand for (see Permits), shared
// by reference count between the tasks that use it. Waiters, blocking or not, are served first
// come first served: a large request at the head of the queue is not overtaken by small ones, so
// it cannot starve.
class Semaphore : public std::enable_shared_from_this<Semaphore> {
 public:
  using Granted = std::function<void(Permits)>;

  static std::shared_ptr<Semaphore> create(std::uint64_t permits);

  // Waits until `n` permits are free and takes them.
  Permits acquire(std::uint64_t n = 1);
  // Takes `n` permits if they are free now and nobody waits before us; otherwise an empty Permits.
  Permits try_acquire(std::uint64_t n = 1);
  // Hands `n` permits to `granted` once they are free: at once on this thread when they are,
  // otherwise later on the thread that frees them. `granted` must not block.
  AcquireHandle acquire_async(std::uint64_t n, Granted granted);
  std::uint64_t available() const;
  std::size_t waiting() const;

  // Adds permits for good; withdrawing them is try_acquire(n).forget().
  void add(std::uint64_t n);

 private:
  friend class Permits;
  friend class AcquireHandle;
  struct Waiter {
    std::uint64_t id;
    std::uint64_t n;
    Granted granted;
  };
  explicit Semaphore(std::uint64_t permits) : free_(permits) {}
  void release(std::uint64_t n);
  bool cancel(std::uint64_t id);
  // Takes the waiters at the head that fit now; called with the lock held.
  std::deque<Waiter> take_ready();
  void grant(std::deque<Waiter> ready);

  mutable std::mutex mutex_;
  std::uint64_t free_;
  std::uint64_t next_id_ = 1;
  std::deque<Waiter> waiters_;
};

// Permits held; given back when the holder goes out of scope.
class Permits {
 public:
  Permits() = default;
  Permits(Permits&& o) noexcept;
  Permits& operator=(Permits&& o) noexcept;
  Permits(const Permits&) = delete;
  Permits& operator=(const Permits&) = delete;
  ~Permits() { release(); }

  std::uint64_t count() const { return count_; }
  explicit operator bool() const { return count_ > 0; }
  // Joins permits of the same semaphore into these.
  void merge(Permits&& other);
  void release();
  // Keeps the permits taken for good.
  void forget() {
    count_ = 0;
    sem_.reset();
  }

 private:
  friend class Semaphore;
  Permits(std::shared_ptr<Semaphore> s, std::uint64_t n) : sem_(std::move(s)), count_(n) {}

  std::shared_ptr<Semaphore> sem_;
  std::uint64_t count_ = 0;
};

// A pending acquire_async. Dropping the handle leaves the request waiting.
class AcquireHandle {
 public:
  AcquireHandle() = default;
  // True when the request was still waiting: it is withdrawn and its callback never runs. False
  // when it was granted already (or is being granted right now).
  bool cancel();

 private:
  friend class Semaphore;
  AcquireHandle(std::weak_ptr<Semaphore> s, std::uint64_t id) : sem_(std::move(s)), id_(id) {}
  std::weak_ptr<Semaphore> sem_;
  std::uint64_t id_ = 0;
};

}  // namespace orvane::platform::sync
