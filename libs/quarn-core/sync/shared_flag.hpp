#pragma once

#include <atomic>
#include <memory>

namespace quarn {

// One boolean shared by every copy. Loads and stores are relaxed: nothing else is published
// through it.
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

}  // namespace quarn
