#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "quarn-core/cdn/download_health.hpp"
#include "quarn-core/error/content_error.hpp"

namespace quarn {

// Gives up on downloads that get nowhere: once the client's fetches have gone `limit` with no
// byte arriving (whether their attempts fail or wait), `on_stall` runs, once, with
// DownloadStalled. Looks every second (more
// often for a shorter limit) on a thread of its own, until destroyed.
class StallWatch {
 public:
  StallWatch(std::shared_ptr<const DownloadHealth> health, std::chrono::milliseconds limit,
             std::function<void(ContentError)> on_stall);
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;
  ~StallWatch();

 private:
  void watch();

  std::shared_ptr<const DownloadHealth> health_;
  std::chrono::milliseconds limit_;
  std::function<void(ContentError)> on_stall_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace quarn
