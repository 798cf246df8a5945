// The two check dispatch loops over real files: how many checks run at once, and a pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/sync/blocking_pool.hpp"
#include "quarn-core/dispatch/check_dispatch.hpp"
#include "support/temp_dir.hpp"
#include "test_helpers.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::platform::sync::BlockingPool;
using orvane::platform::sync::Semaphore;
using orvane::platform::sync::StartSignal;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// Counts the checks under way: a check reports its file before it lets its worker permit go.
// Each report lingers a moment, so that checks that may overlap do.
class OverlapSink : public NoopProgressSink {
 public:
  std::function<void(std::size_t verified)> on_verified;

  void file_verified(std::string_view) override {
    const int now = ++under_way_;
    int seen = most_;
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(2ms);
    --under_way_;
    const std::size_t n = ++verified_;
    if (on_verified) on_verified(n);
  }
  int most() const { return most_; }
  std::size_t verified() const { return verified_; }

 private:
  std::atomic<int> under_way_{0}, most_{0};
  std::atomic<std::size_t> verified_{0};
};

struct Queues {
  TempDir dir;
  std::shared_ptr<OverlapSink> sink = std::make_shared<OverlapSink>();
  BlockingPool pool{8};
  DispatchShared shared;
  std::vector<PatchCheckEntry> patches;
  std::vector<VerifyJob> chunks;
  std::optional<CheckReceiver> results;

  Queues(unsigned workers, std::size_t patch_files, std::size_t chunk_files) {
    shared.workers = Semaphore::create(workers);
    shared.memory = Semaphore::create(64);
    shared.pause = new_pause_flag();
    shared.pool = &pool;
    auto [tx, rx] = open_check_channel();
    results.emplace(std::move(rx));
    auto job = [&, tx = std::move(tx)](const std::string& name, std::size_t index) {
      const auto content = test::pattern(5000, index);
      write_file(dir / name, test::as_text(content));
      const ManifestFile f = test::file_of(name, content, 1024);
      VerifyJob j;
      j.input = {name, dir / name, f.chunks, f.size, f.root_hash, 1024, std::nullopt};
      j.index = index;
      j.sink = sink;
      j.pause = shared.pause;
      j.stop = shared.stop;
      j.paused = shared.paused;
      j.results = tx;
      return j;
    };
    for (std::size_t i = 0; i < patch_files; ++i) {
      PatchCheckEntry e;
      e.weight = 1;
      e.job = job(fmt::format("p{}", i), i);
      e.job.input.patch_base_hash = Multihash::of(std::string_view("another version"));
      patches.push_back(std::move(e));
    }
    for (std::size_t i = 0; i < chunk_files; ++i) {
      chunks.push_back(job(fmt::format("c{}", i), patch_files + i));
    }
  }

  // Both loops, as the run starts them; returns once both have ended and every check with them.
  void run(unsigned workers) {
    StartSignal start;
    std::thread patch_loop([&, holder = start.first_holder()]() mutable {
      dispatch_patch_checks(std::move(patches), shared, std::move(holder));
    });
    std::thread chunk_loop([&] { dispatch_chunk_checks(std::move(chunks), shared, start); });
    patch_loop.join();
    chunk_loop.join();
    shared.workers->acquire(workers).release();
  }
};

TEST(CheckDispatch, NoMoreChecksAtOnceThanWorkers) {
  for (unsigned workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    Queues q(workers, 6, 30);
    q.run(workers);
    EXPECT_EQ(q.sink->verified(), 36u);
    EXPECT_LE(q.sink->most(), static_cast<int>(workers));
    EXPECT_FALSE(q.shared.paused.is_set());
    EXPECT_EQ(q.shared.workers->available(), workers);
    EXPECT_EQ(q.shared.memory->available(), 64u);
  }
}

// A pause during the chunk queue's checks: the checks under way end, no other starts, and the
// paused flag tells the run.
TEST(CheckDispatch, APauseStopsTheChecksThatFollow) {
  const unsigned workers = 2;
  Queues q(workers, 0, 40);
  q.sink->on_verified = [&](std::size_t n) {
    if (n == 5) request_pause(q.shared.pause);
  };
  q.run(workers);
  EXPECT_TRUE(q.shared.paused.is_set());
  EXPECT_GE(q.sink->verified(), 5u);
  EXPECT_LE(q.sink->verified(), 5u + workers);
  EXPECT_EQ(q.shared.workers->available(), workers);
}

}  // namespace
}  // namespace quarn
