#include "quarn-core/dispatch/check_dispatch.hpp"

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
    psync::Permits worker = shared.workers->acquire(1);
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
  for (auto& job : queue) {
    psync::Permits worker = shared.workers->acquire(1);
    if (halted(shared)) {
      shared.paused.set();
      return;
    }
    job.worker = std::move(worker);
    start_check(shared, std::move(job));
  }
}

}  // namespace quarn
