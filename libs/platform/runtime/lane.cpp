#include "platform/runtime/lane.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/log/log.hpp"

namespace orvane::platform::runtime {

namespace {

constexpr std::string_view kLog = "orvane::platform::runtime";

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads) {
    if (!t.joinable()) continue;
    // A task of this lane shutting the runtime down cannot wait for its own thread.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  threads.clear();
}

}  // namespace

Lane::Lane(std::string name, LaneLimits limits)
    : name_(std::move(name)),
      limits_{std::min(limits.keep, std::max(1u, limits.cap)), std::max(1u, limits.cap),
              limits.idle} {
  // The threads kept are there from the start, so that the first calls find them.
  const std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < limits_.keep; ++i) start_thread_locked();
}

Lane::~Lane() {
  join();
}

bool Lane::post(std::function<void()> task) {
  bool warn = false;
  std::size_t waiting = 0;
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(mutex_);
    if (closed_) {
      lock.unlock();
      return false;  // `task` is dropped as this returns, outside the lock
    }
    queue_.push_back(std::move(task));
    if (grow_locked() && !told_full_) {
      told_full_ = true;
      warn = true;
      waiting = queue_.size();
    }
    ended = take_ended_locked();
  }
  ready_.notify_one();
  join_all(ended);
  if (warn) {
    log::warn(kLog, "runtime: a lane reached its cap; tasks wait for a thread",
              {{"lane", name_}, {"threads", limits_.cap}, {"waiting", waiting}});
  }
  return true;
}

bool Lane::grow_locked() {
  if (queue_.size() <= idle_) return false;
  if (running_.size() >= limits_.cap) return true;
  start_thread_locked();
  return false;
}

void Lane::start_thread_locked() {
  try {
    std::thread t([this] { work(); });
    const auto id = t.get_id();
    running_.emplace(id, std::move(t));
  } catch (const std::system_error& e) {
    // A task waiting for it stays queued for a thread that frees up.
    log::warn(kLog, "runtime: could not start a thread", {{"lane", name_}, {"error", e.what()}});
  }
}

std::vector<std::thread> Lane::take_ended_locked() {
  std::vector<std::thread> out;
  out.swap(ended_);
  return out;
}

void Lane::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (closed_) break;
      ++idle_;
      // Every thread idle and nothing waiting: the busy spell is over.
      if (idle_ == running_.size()) told_full_ = false;
      const bool woken =
          ready_.wait_for(lock, limits_.idle, [this] { return closed_ || !queue_.empty(); });
      --idle_;
      if (!woken && running_.size() > limits_.keep) break;
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before the lock is taken again
    lock.lock();
  }
  // This thread is joined by the next one to end, a later post or join(); it joins those that
  // ended before it. join() may have taken every thread already.
  std::vector<std::thread> ended = take_ended_locked();
  if (auto node = running_.extract(std::this_thread::get_id()))
    ended_.push_back(std::move(node.mapped()));
  lock.unlock();
  join_all(ended);
}

void Lane::close() {
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  // Dropped outside the lock: what a task holds may post again as it goes, which is refused.
  dropped.clear();
}

void Lane::join() {
  close();
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(mutex_);
    threads = take_ended_locked();
    for (auto& [id, t] : running_) threads.push_back(std::move(t));
    running_.clear();
  }
  join_all(threads);
}

unsigned Lane::threads() const {
  const std::lock_guard lock(mutex_);
  return static_cast<unsigned>(running_.size());
}

}  // namespace orvane::platform::runtime
