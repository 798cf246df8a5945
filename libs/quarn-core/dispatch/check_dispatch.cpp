#include "quarn-core/dispatch/check_dispatch.hpp"

#include <optional>

namespace quarn {

namespace {

namespace psync = orvane::platform::sync;

bool halted(const DispatchShared& s) {
  return s.pause.is_set() || s.stop.is_set();
}

void start_check(const DispatchShared& s, VerifyJob job) {
  // The pool takes copyable work; the job owns move-only permits.
  auto held = std::make_shared<VerifyJob>(std::move(job));
  s.pool->spawn([held] { verify_file_job(std::move(*held)); });
}

// The chunk queue, taken entry by entry by the loop and by the checks that go on.
struct ChunkChecks {
  std::vector<VerifyJob> jobs;
  std::atomic<std::size_t> next{0};

  // The next entry not yet taken, or none.
  std::optional<std::size_t> take() {
    const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= jobs.size()) return std::nullopt;
    return i;
  }
};

// Checks entry `i`, then the next ones, holding one worker permit, as the loop would have
// started them with a permit each: a pause or a stop seen before an entry raises the paused
// flag and ends it.
void run_chunk_checks(const DispatchShared& s, ChunkChecks& work, std::size_t i) {
  while (true) {
    verify_file_job(std::move(work.jobs[i]));
    if (s.patch_waiting->load(std::memory_order_relaxed) > 0) return;
    const auto next = work.take();
    if (!next) return;
    if (halted(s)) {
      s.paused.set();
      return;
    }
    i = *next;
  }
}

}  // namespace

void dispatch_patch_checks(std::vector<PatchCheckEntry> queue, const DispatchShared& shared,
                           psync::StartSignal::Holder start) {
  for (auto& entry : queue) {
    psync::Permits memory = shared.memory->try_acquire(entry.weight);
    if (!memory) {
      // No more waiting for the chunk queue while this one waits for memory.
      start.reset();
      memory = shared.memory->acquire(entry.weight);
    }
    psync::Permits worker = shared.workers->try_acquire(1);
    if (!worker) {
      shared.patch_waiting->fetch_add(1, std::memory_order_relaxed);
      worker = shared.workers->acquire(1);
      shared.patch_waiting->fetch_sub(1, std::memory_order_relaxed);
    }
    if (halted(shared)) {
      shared.paused.set();
      return;
    }
    VerifyJob job = std::move(entry.job);
    job.worker = std::move(worker);
    job.memory = std::move(memory);
    job.memory_pool = shared.memory;
    job.start = start;
    start_check(shared, std::move(job));
  }
}

void dispatch_chunk_checks(std::vector<VerifyJob> queue, const DispatchShared& shared,
                           const psync::StartSignal& start) {
  start.wait();
  auto work = std::make_shared<ChunkChecks>();
  work->jobs = std::move(queue);
  while (true) {
    psync::Permits worker = shared.workers->acquire(1);
    const auto i = work->take();
    if (!i) return;
    if (halted(shared)) {
      shared.paused.set();
      return;
    }
    // The pool takes copyable work; the permit is move-only. The run's shared means go along by
    // value: the checks may outlast this loop.
    auto held = std::make_shared<psync::Permits>(std::move(worker));
    shared.pool->spawn([s = shared, work, i = *i, held] { run_chunk_checks(s, *work, i); });
  }
}

}  // namespace quarn
