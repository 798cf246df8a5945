#pragma once

#include <atomic>
#include <memory>

namespace orvane::platform::sync {

// A stop flag: one boolean shared by every copy. Loads and stores are relaxed, since nothing else
// is published through it; whoever must stop reads it at its next check.
class SharedFlag {
 public:
  SharedFlag() : value_(std::make_shared<std::atomic<bool>>(false)) {}

  void set() const { value_->store(true, std::memory_order_relaxed); }
  void clear() const { value_->store(false, std::memory_order_relaxed); }
  bool is_set() const { return value_->load(std::memory_order_relaxed); }
  bool same_as(const SharedFlag& other) const { return value_ == other.value_; }

 private:
  std::shared_ptr<std::atomic<bool>> value_;
};

}  // namespace orvane::platform::sync
