#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "quarn-core/cdn/download_health.hpp"

namespace orvane {
class AppHandle;
}

namespace orvane::updates {

// Sends the bytes an install run has received as a "network" update-progress event: at once,
// then every 250 ms on the runtime's timers (no worker is held between samples), and once more
// when the guard is dropped, which is always the last sample. Once the client's downloads have
// gone 2 s with no byte arriving, whatever the server does, each sample also says so, with when
// the next try comes; the start and the end of such a stall are logged once each.
class NetworkSamplerGuard {
 public:
  NetworkSamplerGuard(AppHandle& app, std::shared_ptr<std::atomic<std::uint64_t>> received,
                      std::shared_ptr<const quarn::DownloadHealth> health = nullptr,
                      std::chrono::milliseconds period = std::chrono::milliseconds(250));
  NetworkSamplerGuard(const NetworkSamplerGuard&) = delete;
  NetworkSamplerGuard& operator=(const NetworkSamplerGuard&) = delete;
  ~NetworkSamplerGuard();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::updates
