#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/log/log.hpp"
#include "platform/runtime/usable_cpus.hpp"

namespace orvane::platform::runtime {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLog = "orvane::platform::runtime";

// Set on the threads of every blocking pool, which run nothing else.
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
  Impl(unsigned start_workers, bool grows, unsigned blocking)
      : tasks(start_workers), workers(start_workers), elastic(grows), blocking_pool(blocking),
        timer_work(asio::make_work_guard(timers)) {
    timer_thread = std::thread([this] { timers.run(); });
  }

  // A task about to be queued: when every worker already has one running or waiting, the pool
  // takes one worker more, so that tasks waiting on slow answers never hold the others back.
  void make_room() {
    const unsigned wanted = waiting.fetch_add(1) + 1 + running.load();
    if (!elastic || wanted <= workers.load()) return;
    const std::lock_guard lock(grow_mutex);
    if (stopped || workers.load() >= wanted || workers.load() >= kMaxWorkers) return;
    workers.fetch_add(1);
    extra.emplace_back([this] { tasks.attach(); });
  }

  void run_task(const std::function<void()>& task) {
    waiting.fetch_sub(1);
    running.fetch_add(1);
    run_guarded(task);
    running.fetch_sub(1);
  }

  asio::thread_pool tasks;
  std::atomic<unsigned> workers;
  const bool elastic;  // grows with the tasks waiting for a worker
  std::atomic<unsigned> waiting{0};  // tasks queued and not begun
  std::atomic<unsigned> running{0};
  std::mutex grow_mutex;
  std::vector<std::thread> extra;  // the workers added to the pool's own
  asio::thread_pool blocking_pool;
  asio::io_context timers;
  asio::executor_work_guard<asio::io_context::executor_type> timer_work;
  std::thread timer_thread;
  std::atomic<bool> stopped{false};
  std::mutex stops_mutex;
  std::vector<std::function<void()>> stops;
};

Runtime::Runtime(unsigned workers, unsigned blocking) {
  const bool elastic = workers == 0;
  if (elastic) workers = std::max(kMinWorkers, usable_cpus());
  impl_ = std::make_unique<Impl>(workers, elastic, std::max(1u, blocking));
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  if (impl_->stopped) return;
  impl_->make_room();
  asio::post(impl_->tasks, [impl = impl_.get(), t = std::move(task)] { impl->run_task(t); });
}

void Runtime::spawn_blocking(std::function<void()> task) {
  if (impl_->stopped) return;
  asio::post(impl_->blocking_pool, [t = std::move(task)] {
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
  // A running task may be waiting for a blocking job it queued: the blocking pool keeps working
  // until the tasks are done, so that the wait ends and shutting down cannot hang on it.
  impl_->tasks.stop();
  impl_->tasks.join();
  // Taken out under the lock and joined outside it: a task still running may be queueing
  // another, which takes the lock (and, `stopped` being set, adds no worker).
  std::vector<std::thread> extra;
  {
    const std::lock_guard lock(impl_->grow_mutex);
    extra.swap(impl_->extra);
  }
  for (auto& t : extra) t.join();
  impl_->blocking_pool.stop();
  impl_->blocking_pool.join();
}

}  // namespace orvane::platform::runtime
