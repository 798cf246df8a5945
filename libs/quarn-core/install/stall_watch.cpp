/*
 * Polls the download health on its own thread and reports a stall at most once; the destructor
 * wakes and joins that thread.
 */
#include "quarn-core/install/stall_watch.hpp"

#include <pthread.h>

#include <algorithm>

namespace quarn {

// The thread member is declared last, so the mutex, condition variable and flag exist before
// watch() uses them.
StallWatch::StallWatch(std::shared_ptr<const DownloadHealth> health,
                       std::chrono::milliseconds limit, std::function<void(ContentError)> on_stall)
    : health_(std::move(health)),
      limit_(limit),
      on_stall_(std::move(on_stall)),
      thread_([this] { watch(); }) {}

StallWatch::~StallWatch() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void StallWatch::watch() {
  ::pthread_setname_np(::pthread_self(), "quarn-stall");
  using namespace std::chrono_literals;
  const auto every = std::clamp<std::chrono::milliseconds>(limit_ / 4, 10ms, 1000ms);
  std::unique_lock lock(mutex_);
  while (!cv_.wait_for(lock, every, [&] { return ending_; })) {
    const auto stall = health_->stall();
    if (!stall || DownloadHealth::Clock::now() - stall->since < limit_) continue;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit_).count();
    // Unlocked so that the destructor can set the flag meanwhile; its join still waits for the
    // callback, which therefore must not destroy this watch.
    lock.unlock();
    on_stall_(ContentError::download_stalled(
        static_cast<std::uint32_t>(seconds),
        stall->last_error.empty() ? "no reply from the download server" : stall->last_error));
    return;
  }
}

}  // namespace quarn
