/*
 * Reports received bytes and download stalls as update-progress events from a timer that re-arms
 * itself. The guard's constructor sends the first sample through tick(), which schedules its
 * successor; the destructor calls stop() for the last one. Both work on shared state under one
 * mutex.
 */
#include "updates/network_sampler.hpp"

#include <mutex>

#include "app/app_handle.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "updates/install_progress.hpp"

namespace orvane::updates {

namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::updates";

// A stall shorter than this (one failed request among answered ones) is not told.
constexpr auto kToldAfter = std::chrono::seconds(2);

std::uint64_t ms_of(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A next try that is already due gives a negative span, which would wrap to a huge unsigned
  // number; it is told as 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

struct NetworkSamplerGuard::Shared : std::enable_shared_from_this<Shared> {
  Shared(AppHandle& a, std::shared_ptr<std::atomic<std::uint64_t>> r,
         std::shared_ptr<const quarn::DownloadHealth> h, std::chrono::milliseconds p)
      : app(a), received(std::move(r)), health(std::move(h)), period(p) {}

  // Called under the mutex.
  InstallProgress sample() {
    InstallProgress::Network n{received->load()};
    const auto stall = health ? health->stall() : std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    // A stall that began 1.5 s ago leaves the sample without a notice; from 2 s on it carries one.
    if (stall && now - stall->since >= kToldAfter) {
      InstallProgress::Network::Unreachable u;
      u.for_ms = ms_of(now - stall->since);
      if (stall->next_try) u.next_try_in_ms = ms_of(*stall->next_try - now);
      n.unreachable = u;
      if (!told) {
        log::warn(kLog, "update: can't reach the download server, retrying",
                  {{"error",
                    stall->last_error.empty() ? std::string("no reply yet") : stall->last_error}});
      }
      told = true;
    } else if (told) {
      // A quiet shorter than the notice's began after bytes came: the server answered.
      log::info(kLog, "update: the download server answers again", {});
      // Cleared so that the next stall is logged anew.
      told = false;
    }
    return InstallProgress{n};
  }

  // Under the mutex, so that no tick sends after the final sample.
  void tick() {
    std::lock_guard lock(mutex);
    if (stopped) return;
    const InstallProgress sample = this->sample();
    if (auto sent = app.emit("update-progress", sample.to_json()); !sent) {
      log::warn(kLog, "failed to emit network sample", {{"e", sent.error()}});
    }
    // The next tick is due one period after this one began, whatever the emit cost.
    next += period;
    const auto now = std::chrono::steady_clock::now();
    // With a 250 ms period and an emit that took 400 ms, the next tick is 150 ms overdue: it is
    // moved to now and runs at once, and the missed time is not made up with extra ticks.
    if (next < now) next = now;
    timer = app.runtime().after(std::chrono::duration_cast<std::chrono::milliseconds>(next - now),
                                [weak = weak_from_this()] {
                                  // A weak reference, so a pending timer does not keep the state
                                  // alive after the guard is gone.
                                  if (auto self = weak.lock()) self->tick();
                                });
  }

  void stop() {
    std::lock_guard lock(mutex);
    // A tick already waiting for the mutex sees this and returns, without sending or arming
    // another timer.
    stopped = true;
    timer.cancel();
    static_cast<void>(app.emit("update-progress", sample().to_json()));
  }

  // Held by reference: it must stay valid until stop() has returned.
  AppHandle& app;
  std::shared_ptr<std::atomic<std::uint64_t>> received;
  std::shared_ptr<const quarn::DownloadHealth> health;
  bool told = false;  // the stall under way was logged
  std::chrono::milliseconds period;
  std::mutex mutex;
  bool stopped = false;
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
  platform::runtime::TimerHandle timer;
};

NetworkSamplerGuard::NetworkSamplerGuard(AppHandle& app,
                                         std::shared_ptr<std::atomic<std::uint64_t>> received,
                                         std::shared_ptr<const quarn::DownloadHealth> health,
                                         std::chrono::milliseconds period)
    : shared_(std::make_shared<Shared>(app, std::move(received), std::move(health), period)) {
  // Called here and not in Shared's constructor, where weak_from_this() would still be empty and
  // the timer could never reach the state.
  shared_->tick();
}

NetworkSamplerGuard::~NetworkSamplerGuard() {
  shared_->stop();
}

}  // namespace orvane::updates
