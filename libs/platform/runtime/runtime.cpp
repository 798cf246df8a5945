#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/log/log.hpp"
#include "platform/runtime/lane.hpp"

namespace orvane::platform::runtime {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLog = "orvane::platform::runtime";

// Set on the threads of every blocking lane, which run nothing else.
thread_local bool t_blocking_thread = false;

// A task that throws must not take the process down with it.
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::error(kLog, "task failed with an exception", {{"error", e.what()}});
  } catch (...) {
    log::error(kLog, "task failed with an unknown exception");
  }
}

}  // namespace

struct Runtime::Impl {
  explicit Impl(const RuntimeLimits& limits)
      : quick("quick", limits.quick),
        network("network", limits.network),
        blocking_pool("blocking", limits.blocking),
        quick_wait(limits.quick_wait),
        timer_work(asio::make_work_guard(timers)) {
    timer_thread = std::thread([this] { timers.run(); });
  }

  Lane quick;
  Lane network;
  Lane blocking_pool;
  const std::chrono::milliseconds quick_wait;
  asio::io_context timers;
  asio::executor_work_guard<asio::io_context::executor_type> timer_work;
  std::thread timer_thread;
  std::atomic<bool> stopped{false};
  std::mutex stops_mutex;
  std::vector<std::function<void()>> stops;
};

namespace {

RuntimeLimits limits_for(unsigned workers, unsigned blocking) {
  blocking = std::max(1u, blocking);
  if (workers == 0) {
    RuntimeLimits limits = Runtime::kDefaultLimits;
    limits.blocking.cap = blocking;
    limits.blocking.keep = std::min(limits.blocking.keep, blocking);
    return limits;
  }
  const auto idle = Runtime::kDefaultLimits.quick.idle;
  return RuntimeLimits{LaneLimits{workers, workers, idle}, LaneLimits{workers, workers, idle},
                       LaneLimits{blocking, blocking, idle}};
}

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking) : Runtime(limits_for(workers, blocking)) {}

Runtime::Runtime(const RuntimeLimits& limits) : impl_(std::make_unique<Impl>(limits)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  if (impl_->stopped) return;
  impl_->quick.post([t = std::move(task)] { run_guarded(t); });
}

void Runtime::spawn_network(std::function<void()> task) {
  if (impl_->stopped) return;
  impl_->network.post([t = std::move(task)] { run_guarded(t); });
}

void Runtime::spawn_blocking(std::function<void()> task) {
  if (impl_->stopped) return;
  impl_->blocking_pool.post([t = std::move(task)] {
    t_blocking_thread = true;
    run_guarded(t);
  });
}

bool Runtime::on_blocking_thread() {
  return t_blocking_thread;
}

TimerHandle Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (impl_->stopped) return TimerHandle(cancelled);
  auto timer = std::make_shared<asio::steady_timer>(impl_->timers, delay);
  timer->async_wait([this, timer, cancelled, t = std::move(task)](const boost::system::error_code& ec) mutable {
    if (ec || cancelled->load()) return;
    spawn([cancelled, t = std::move(t)] {
      if (!cancelled->load()) t();
    });
  });
  return TimerHandle(cancelled);
}

bool Runtime::shutdown_within(std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread waiter([this, done] {
    shutdown();
    done->set_value();
  });
  if (finished.wait_for(limit) == std::future_status::ready) {
    waiter.join();
    return true;
  }
  waiter.detach();
  return false;
}

void Runtime::on_shutdown(std::function<void()> stop) {
  {
    std::lock_guard lock(impl_->stops_mutex);
    // Shutting down sets `stopped` before it takes the list under this lock.
    if (!impl_->stopped) {
      impl_->stops.push_back(std::move(stop));
      return;
    }
  }
  // Shutting down has already run the others: a task registering now is told to end at once,
  // rather than being waited for forever.
  run_guarded(stop);
}

void Runtime::shutdown() {
  if (impl_->stopped.exchange(true)) return;
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(impl_->stops_mutex);
    stops.swap(impl_->stops);
  }
  for (const auto& stop : stops) run_guarded(stop);
  impl_->timer_work.reset();
  impl_->timers.stop();
  if (impl_->timer_thread.joinable()) impl_->timer_thread.join();
  // A running task may be waiting for a blocking job it queued: the blocking lane keeps working
  // until the tasks are done, so that the wait ends and shutting down cannot hang on it.
  impl_->quick.close();
  impl_->network.close();
  impl_->quick.join();
  impl_->network.join();
  impl_->blocking_pool.join();
}

std::chrono::milliseconds Runtime::quick_wait() const {
  return impl_->quick_wait;
}

LaneThreads Runtime::threads() const {
  return LaneThreads{impl_->quick.threads(), impl_->network.threads(),
                     impl_->blocking_pool.threads()};
}

}  // namespace orvane::platform::runtime
