#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace orvane {
class AppHandle;
}

namespace orvane::updates {

// Sends the bytes an install run has received as a "network" update-progress event: at once,
// then every 250 ms on the runtime's timers (no worker is held between samples), and once more
// when the guard is dropped, which is always the last sample.
class NetworkSamplerGuard {
 public:
  NetworkSamplerGuard(AppHandle& app, std::shared_ptr<std::atomic<std::uint64_t>> received,
                      std::chrono::milliseconds period = std::chrono::milliseconds(250));
  NetworkSamplerGuard(const NetworkSamplerGuard&) = delete;
  NetworkSamplerGuard& operator=(const NetworkSamplerGuard&) = delete;
  ~NetworkSamplerGuard();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::updates
