/*
 * Checks the building blocks for concurrent work: a semaphore whose permits are movable objects, a
 * signal fired by its last holder, a shared flag, a pool for blocking jobs, and the runtime that
 * runs tasks in separate lanes. The tests force the interleaving they need with promises, flags or
 * polling, so that a job is known to be running or queued before the next step. Much of what they
 * check is about endings: which jobs still run at shutdown, which are cancelled, and when permits
 * come back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "platform/sync/blocking_pool.hpp"
#include "platform/sync/semaphore.hpp"
#include "platform/sync/shared_flag.hpp"
#include "platform/sync/start_signal.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace orvane::platform::sync {
namespace {

using namespace std::chrono_literals;

TEST(SyncSemaphore, PermitsTravelAndReturn) {
  auto s = Semaphore::create(5);
  Permits a = s->acquire(3);
  EXPECT_EQ(s->available(), 2u);
  // Only two are left. A failed try takes nothing, so both are still there for the next call.
  EXPECT_FALSE(s->try_acquire(3));
  Permits b = s->try_acquire(2);
  a.merge(std::move(b));
  EXPECT_EQ(a.count(), 5u);
  // Moving hands over the duty to give the permits back; the five are returned once, by `moved`.
  Permits moved = std::move(a);
  EXPECT_EQ(s->available(), 0u);
  moved.release();
  EXPECT_EQ(s->available(), 5u);
  // A forgotten permit does not come back: 5 becomes 4, and adding two makes 6.
  s->try_acquire(1).forget();
  EXPECT_EQ(s->available(), 4u);
  s->add(2);
  EXPECT_EQ(s->available(), 6u);

  // Takes all six, so the other thread has to wait. The release comes only once waiting() shows it
  // in the queue.
  Permits held = s->acquire(6);
  std::thread waiter([&] { Permits p = s->acquire(4); });
  while (s->waiting() == 0) std::this_thread::yield();
  held.release();
  waiter.join();
  // The waiter's four came back when its permits went out of scope at the end of the thread.
  EXPECT_EQ(s->available(), 6u);
}

TEST(SyncSemaphore, AsyncWaitersAreServedInOrder) {
  auto s = Semaphore::create(4);
  Permits all = s->acquire(4);
  std::vector<int> order;
  std::vector<Permits> kept;
  // A large request first: the small ones behind it do not overtake it.
  s->acquire_async(3, [&](Permits p) {
    // Keeping the permits matters: dropped at the end of the callback, they would go straight
    // back.
    order.push_back(3);
    kept.push_back(std::move(p));
  });
  s->acquire_async(1, [&](Permits p) {
    order.push_back(1);
    kept.push_back(std::move(p));
  });
  EXPECT_FALSE(s->try_acquire(1)) << "nobody barges past waiters";
  Permits one = std::move(all);
  one.release();
  // The four released permits cover both requests, 3 + 1. The callbacks have run by the time
  // release() returns, so no waiting is needed here.
  EXPECT_EQ(order, (std::vector<int>{3, 1}));
  EXPECT_EQ(s->available(), 0u);
  kept.clear();
  EXPECT_EQ(s->available(), 4u);

  // Granted at once, on the caller's thread, when the permits are free.
  bool now = false;
  s->acquire_async(2, [&](Permits p) { now = p.count() == 2; });
  EXPECT_TRUE(now);
}

TEST(SyncSemaphore, CancellingAWaiterLetsTheNextThrough) {
  auto s = Semaphore::create(2);
  // One of two permits is free, but the request for two is first in line and holds up the smaller
  // one behind it.
  Permits held = s->acquire(1);
  int granted = 0;
  // The callbacks add different amounts, so the total tells which of them ran: 1 for the small
  // request, 11 for both.
  AcquireHandle big = s->acquire_async(2, [&](Permits) { granted += 10; });
  s->acquire_async(1, [&](Permits) { granted += 1; });
  EXPECT_EQ(granted, 0);
  // Withdrawing the first waiter serves the next before cancel() returns.
  EXPECT_TRUE(big.cancel());
  EXPECT_EQ(granted, 1) << "the small request behind the withdrawn one fits now";
  // A second cancel finds nothing left to withdraw and says so.
  EXPECT_FALSE(big.cancel());
  held.release();
  EXPECT_EQ(granted, 1);
  EXPECT_EQ(s->available(), 2u);

  AcquireHandle done = s->acquire_async(1, [](Permits) {});
  EXPECT_FALSE(done.cancel()) << "granted at once: nothing to withdraw";
}

TEST(SyncSemaphore, ManyThreadsNeverExceedTheCount) {
  auto s = Semaphore::create(3);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        Permits p = s->acquire(1);
        const int now = ++inside;
        int m = most.load();
        // Raises `most` to `now` unless another thread has already set it higher; a failed
        // exchange reloads `m` and the test is made again.
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        // Counted down while the permit is still held. Were the permit returned first, another
        // thread could enter and push the count past 3 without any fault in the semaphore.
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(s->available(), 3u);
}

TEST(SyncStartSignal, FiresWhenTheLastHolderLetsGo) {
  StartSignal signal;
  StartSignal::Holder first = signal.first_holder();
  // A copy is a holder in its own right, so letting go of the first one does not fire the signal.
  StartSignal::Holder clone = first;
  first.reset();
  EXPECT_FALSE(signal.fired());
  EXPECT_FALSE(signal.wait_for(10ms));
  // The last holder may let go before or after this thread starts to wait; it has to come back
  // either way.
  std::thread t([&] { signal.wait(); });
  clone.reset();
  t.join();
  EXPECT_TRUE(signal.fired());
  EXPECT_TRUE(signal.wait_for(0ms));
}

TEST(SyncSharedFlag, CopiesShareOneValue) {
  SharedFlag a;
  const SharedFlag b = a;
  EXPECT_FALSE(b.is_set());
  a.set();
  EXPECT_TRUE(b.is_set());
  EXPECT_TRUE(a.same_as(b));
  EXPECT_FALSE(a.same_as(SharedFlag()));
  // Works on a const copy because the value lives in the shared state, not in the copy.
  b.clear();
  EXPECT_FALSE(a.is_set());
}

TEST(SyncBlockingPool, RunsJobsAndReportsFailures) {
  struct Case {
    std::function<void()> work;
    std::string failure;  // empty: none expected
  };
  // A failure is reported with the exception's own text. An empty text, or something thrown that
  // is not a std::exception, is reported as "panic".
  const Case cases[] = {
      {[] {}, ""},
      {[] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {[] { throw std::runtime_error(""); }, "panic"},
      {[] { throw 42; }, "panic"},
  };
  BlockingPool pool(2);
  EXPECT_EQ(pool.threads(), 2u);
  for (const auto& c : cases) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> failure;
    bool ran = false;
    pool.spawn(
        [&] {
          {
            const std::lock_guard lock(m);
            // Set before the work is called, since work that throws would skip anything after it.
            ran = true;
          }
          cv.notify_all();
          c.work();
        },
        [&](const std::string& why) {
          const std::lock_guard lock(m);
          failure = why;
          cv.notify_all();
        });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ran; });
    // The failure is reported after the throw, and so later than `ran`: it needs a wait of its
    // own.
    if (!c.failure.empty()) {
      cv.wait(lock, [&] { return failure.has_value(); });
      EXPECT_EQ(*failure, c.failure);
    }
  }
}

TEST(SyncBlockingPool, QueuedJobsAreCancelledAtShutdown) {
  std::atomic<int> cancelled{0}, ran{0};
  std::atomic<bool> release{false}, started{false};
  // Declared outside the block so that it outlives the pool and can be joined after the pool is
  // gone.
  std::thread late;
  {
    // With a single thread, the first job holds up the five behind it until it is released.
    BlockingPool pool(1);
    pool.spawn([&] {
      started = true;
      while (!release) std::this_thread::sleep_for(1ms);
      ++ran;
    });
    for (int i = 0; i < 5; ++i) {
      pool.spawn([&] { ++ran; }, [&](const std::string& why) {
        if (why == "cancelled") ++cancelled;
      });
    }
    while (!started || pool.pending() < 6) std::this_thread::sleep_for(1ms);
    // Lets the running job end only after a delay, so that the pool's destructor starts while the
    // job is still busy. pending() has reached 6 by now: the running job and the five queued ones.
    late = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      release = true;
    });
  }
  late.join();
  // The running job finished; whatever was still queued was reported, not run.
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(cancelled.load(), 5);
}

}  // namespace
}  // namespace orvane::platform::sync

TEST(Runtime, ShuttingDownWaitsForATaskThatWaitsForABlockingJob) {
  using namespace std::chrono_literals;
  orvane::platform::runtime::Runtime runtime(1, 1);
  std::promise<void> busy_started;
  std::promise<void> task_waiting;
  std::atomic<bool> job_ran{false};
  // The one blocking thread is busy, so the task's own job is still queued at shutdown.
  runtime.spawn_blocking([&] {
    busy_started.set_value();
    std::this_thread::sleep_for(200ms);
  });
  // Without this wait, the task's job could reach the blocking thread first and nothing would be
  // queued at shutdown.
  busy_started.get_future().wait();
  runtime.spawn([&] {
    std::promise<void> done;
    auto finished = done.get_future();
    runtime.spawn_blocking([&] {
      job_ran = true;
      done.set_value();
    });
    task_waiting.set_value();
    // Only the queued job sets `done`. Were it cancelled as in a plain BlockingPool, this wait
    // would have no end.
    finished.wait();
  });
  // Shutdown begins only once the task has queued its job.
  task_waiting.get_future().wait();
  runtime.shutdown();
  EXPECT_TRUE(job_ran);
}

// Tasks that wait on a slow server, more of them than the runtime starts workers: the runtime's
// own choice of workers still runs a quick task beside them.
TEST(Runtime, TasksWaitingOnSlowAnswersLeaveRoomForOthers) {
  using namespace std::chrono_literals;
  orvane::platform::runtime::Runtime runtime;
  std::promise<void> answers;
  const std::shared_future<void> answered = answers.get_future().share();
  // Each task holds its own copy of the shared future, so one promise releases all forty.
  for (int i = 0; i < 40; ++i) runtime.spawn([answered] { answered.wait(); });
  std::promise<void> quick;
  auto quick_ran = quick.get_future();
  runtime.spawn([&] { quick.set_value(); });
  // The quick task runs while all forty still wait; were it queued behind them, nothing would
  // ever end their wait but the test's own limit.
  EXPECT_EQ(quick_ran.wait_for(60s), std::future_status::ready);
  // Lets the forty waiting tasks finish before the runtime is destroyed.
  answers.set_value();
}

// A burst of waiting tasks in one lane: the lane grows to its cap and says once that it is
// full, a task of another lane runs meanwhile, and once the burst is over the lane is back to
// the threads it keeps.
TEST(Runtime, ALaneGrowsToItsCapForABurstAndShrinksAfterIt) {
  using namespace std::chrono_literals;
  namespace rt = orvane::platform::runtime;
  using Spawn = void (rt::Runtime::*)(std::function<void()>);
  // One thread is kept and four are the most, the two numbers the checks below look for.
  const rt::LaneLimits lane{1, 4, 100ms};
  rt::Runtime runtime(rt::RuntimeLimits{lane, lane, lane});
  // Pointers to members let one loop try each of the three lanes: how to spawn in it, where its
  // thread count is, and a different lane to test beside it.
  struct Case {
    const char* lane;
    Spawn spawn;
    unsigned rt::LaneThreads::*threads;
    Spawn other;
  } cases[] = {
      {"quick", &rt::Runtime::spawn, &rt::LaneThreads::quick, &rt::Runtime::spawn_network},
      {"network", &rt::Runtime::spawn_network, &rt::LaneThreads::network, &rt::Runtime::spawn},
      {"blocking", &rt::Runtime::spawn_blocking, &rt::LaneThreads::blocking, &rt::Runtime::spawn},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that only this lane's message is found.
    orvane::testing::LogCapture logs;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    // Ten tasks for at most four threads: four wait inside a thread and six in the queue.
    for (int i = 0; i < 10; ++i) {
      (runtime.*c.spawn)([released, &ran] {
        released.wait();
        ++ran;
      });
    }
    EXPECT_TRUE(orvane::testing::eventually([&] { return runtime.threads().*c.threads == 4; }, 60s))
        << c.lane;
    std::promise<void> other;
    auto other_ran = other.get_future();
    (runtime.*c.other)([&other] { other.set_value(); });
    EXPECT_EQ(other_ran.wait_for(60s), std::future_status::ready) << c.lane;
    release.set_value();
    // All ten must be done before this round ends, because they refer to its local counter.
    EXPECT_TRUE(orvane::testing::eventually([&] { return ran == 10; }, 60s)) << c.lane;
    EXPECT_TRUE(orvane::testing::eventually([&] { return runtime.threads().*c.threads == 1; }, 60s))
        << c.lane;
    const auto full = logs.find("runtime: a lane reached its cap; tasks wait for a thread");
    // Six tasks were held up, but the message comes once, not once for each.
    ASSERT_EQ(full.size(), 1u) << c.lane << '\n' << logs.dump();
    EXPECT_EQ(full[0].field("lane"), c.lane);
    EXPECT_EQ(full[0].field("threads"), "4");
  }
}

TEST(Runtime, AStopRegisteredWhileShuttingDownRunsAtOnce) {
  orvane::platform::runtime::Runtime runtime(1, 1);
  std::atomic<bool> early{false};
  std::atomic<bool> late{false};
  runtime.on_shutdown([&] { early = true; });
  // The first stop registers another, as a task starting up during shutdown would.
  runtime.on_shutdown([&] { runtime.on_shutdown([&] { late = true; }); });
  runtime.shutdown();
  EXPECT_TRUE(early);
  EXPECT_TRUE(late);
  bool after = false;
  // Once shutdown is over, a stop runs inside the call that registers it, which is why a plain
  // bool can be read right after.
  runtime.on_shutdown([&] { after = true; });
  EXPECT_TRUE(after);
}
