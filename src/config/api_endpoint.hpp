#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "config/app_config.hpp"

namespace orvane::config {

// The live store API endpoint. It starts as the loaded pair and changes only through a
// developer override; readers take a copy and never hold the lock across a request.
class ApiEndpoint {
 public:
  explicit ApiEndpoint(ApiConfig initial) : api_(std::move(initial)) {}
  ApiEndpoint(const ApiEndpoint&) = delete;
  ApiEndpoint& operator=(const ApiEndpoint&) = delete;

  ApiConfig current() const {
    std::shared_lock lock(mutex_);
    return api_;
  }

  void replace(ApiConfig next) {
    std::unique_lock lock(mutex_);
    api_ = std::move(next);
  }

 private:
  mutable std::shared_mutex mutex_;
  ApiConfig api_;
};

}  // namespace orvane::config
