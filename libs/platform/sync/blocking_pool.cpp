#include "platform/sync/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::platform::sync {

namespace {

struct Job {
  std::function<void()> work;
  BlockingPool::Failed failed;
};

void report(const Job& job, const std::string& why) {
  if (!job.failed) return;
  try {
    job.failed(why);
  } catch (...) {
    // A report that fails has nowhere further to go.
  }
}

}  // namespace

struct BlockingPool::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  std::size_t running = 0;
  bool stopping = false;
  std::vector<std::thread> threads;

  void serve() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        job = std::move(queue.front());
        queue.pop_front();
        ++running;
      }
      try {
        job.work();
      } catch (const std::exception& e) {
        report(job, *e.what() != '\0' ? std::string(e.what()) : std::string("panic"));
      } catch (...) {
        report(job, "panic");
      }
      // The job's captures go before it counts as ended.
      job = Job{};
      const std::lock_guard lock(mutex);
      --running;
    }
  }
};

BlockingPool::BlockingPool(unsigned threads) : impl_(std::make_shared<Impl>()) {
  if (threads == 0) threads = 1;
  impl_->threads.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) impl_->threads.emplace_back([this] { impl_->serve(); });
}

BlockingPool::~BlockingPool() {
  std::deque<Job> dropped;
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    dropped.swap(impl_->queue);
  }
  impl_->wake.notify_all();
  for (auto& t : impl_->threads) t.join();
  for (const auto& job : dropped) report(job, "cancelled");
}

void BlockingPool::spawn(std::function<void()> work, Failed failed) {
  {
    const std::shared_ptr<Impl> impl = impl_;
    std::unique_lock lock(impl->mutex);
    if (!impl->stopping) {
      impl->queue.push_back(Job{std::move(work), std::move(failed)});
      // Woken once the lock is free: a thread woken while it is held only wakes to wait for
      // it, two more trips through the scheduler for every job.
      lock.unlock();
      impl->wake.notify_one();
      return;
    }
  }
  report(Job{std::move(work), std::move(failed)}, "cancelled");
}

unsigned BlockingPool::threads() const {
  return static_cast<unsigned>(impl_->threads.size());
}

std::size_t BlockingPool::pending() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->queue.size() + impl_->running;
}

}  // namespace orvane::platform::sync
