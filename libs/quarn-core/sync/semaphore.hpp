#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quarn {

class Permits;

// A counting semaphore whose permits travel with the work they stand for (see Permits). Shared
// by reference count between the tasks of a run.
class Semaphore : public std::enable_shared_from_this<Semaphore> {
 public:
  static std::shared_ptr<Semaphore> create(std::uint64_t permits);

  // Waits until `n` permits are free and takes them.
  Permits acquire(std::uint64_t n = 1);
  // Takes `n` permits if they are free now; otherwise an empty Permits.
  Permits try_acquire(std::uint64_t n = 1);
  std::uint64_t available() const;

  // Adds permits for good; withdrawing them is try_acquire(n).forget().
  void add(std::uint64_t n);

 private:
  friend class Permits;
  explicit Semaphore(std::uint64_t permits) : free_(permits) {}
  void release(std::uint64_t n);

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t free_;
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
  void forget() { count_ = 0; }

 private:
  friend class Semaphore;
  Permits(std::shared_ptr<Semaphore> s, std::uint64_t n) : sem_(std::move(s)), count_(n) {}

  std::shared_ptr<Semaphore> sem_;
  std::uint64_t count_ = 0;
};

}  // namespace quarn
