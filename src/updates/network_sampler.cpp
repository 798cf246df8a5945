#include "updates/network_sampler.hpp"

#include <mutex>

#include "app/app_handle.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "updates/install_progress.hpp"

namespace orvane::updates {

namespace log = platform::log;

struct NetworkSamplerGuard::Shared : std::enable_shared_from_this<Shared> {
  Shared(AppHandle& a, std::shared_ptr<std::atomic<std::uint64_t>> r, std::chrono::milliseconds p)
      : app(a), received(std::move(r)), period(p) {}

  // Under the mutex, so that no tick sends after the final sample.
  void tick() {
    std::lock_guard lock(mutex);
    if (stopped) return;
    const InstallProgress sample{InstallProgress::Network{received->load()}};
    if (auto sent = app.emit("update-progress", sample.to_json()); !sent) {
      log::warn("orvane::updates", "failed to emit network sample", {{"e", sent.error()}});
    }
    // The next tick is due one period after this one began, whatever the emit cost.
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    timer = app.runtime().after(std::chrono::duration_cast<std::chrono::milliseconds>(next - now),
                                [weak = weak_from_this()] {
                                  if (auto self = weak.lock()) self->tick();
                                });
  }

  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    timer.cancel();
    const InstallProgress sample{InstallProgress::Network{received->load()}};
    static_cast<void>(app.emit("update-progress", sample.to_json()));
  }

  AppHandle& app;
  std::shared_ptr<std::atomic<std::uint64_t>> received;
  std::chrono::milliseconds period;
  std::mutex mutex;
  bool stopped = false;
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
  platform::runtime::TimerHandle timer;
};

NetworkSamplerGuard::NetworkSamplerGuard(AppHandle& app,
                                         std::shared_ptr<std::atomic<std::uint64_t>> received,
                                         std::chrono::milliseconds period)
    : shared_(std::make_shared<Shared>(app, std::move(received), period)) {
  shared_->tick();
}

NetworkSamplerGuard::~NetworkSamplerGuard() {
  shared_->stop();
}

}  // namespace orvane::updates
