/*
 * Couples a value with a mutex: lock() returns a Lock that holds the mutex for as long as it lives
 * and gives access to the value.
 */
#pragma once

#include <mutex>
#include <utility>

namespace orvane::platform::sync {

// A value that is only reached under its own lock.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    // The reference must not be used after this Lock is gone.
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Lock lock() { return Lock(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace orvane::platform::sync
