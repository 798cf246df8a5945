#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sync/blocking_pool.hpp"
#include "platform/sync/semaphore.hpp"
#include "platform/sync/shared_flag.hpp"
#include "platform/sync/start_signal.hpp"
#include "quarn-core/run/pause_flag.hpp"
#include "quarn-core/verify/verify_file_job.hpp"

namespace quarn {

// What both dispatch loops share with the run.
struct DispatchShared {
  std::shared_ptr<orvane::platform::sync::Semaphore> workers;  // W: checks at once
  std::shared_ptr<orvane::platform::sync::Semaphore> memory;   // M: MiB of patch bases held
  PauseFlag pause;
  orvane::platform::sync::SharedFlag stop;
  orvane::platform::sync::SharedFlag paused;
  orvane::platform::sync::BlockingPool* pool = nullptr;
  // How many times the patch loop waits for a worker permit now: the chunk queue's checks,
  // which pass their permits on from one file to the next, then give one back.
  std::shared_ptr<std::atomic<unsigned>> patch_waiting = std::make_shared<std::atomic<unsigned>>(0);
};

// A check of a file that has a usable patch: its present content may be held whole, so it
// first takes `weight` permits of the memory pool.
struct PatchCheckEntry {
  std::uint32_t weight = 1;
  VerifyJob job;  // without permits; the loop adds them
};

// Starts the patch queue's checks in order, each once its memory permits and a worker permit
// are in hand. The loop's share of the start signal goes at the first wait for memory, or when
// the queue ends; checks started before then hold a share until their check returns. A pause or
// a stop seen after taking the permits raises the paused flag and ends the loop. Blocking: runs
// as a task of its own.
void dispatch_patch_checks(std::vector<PatchCheckEntry> queue, const DispatchShared& shared,
                           orvane::platform::sync::StartSignal::Holder start);

// Waits for the start signal, then starts the chunk queue's checks in order, one worker permit
// each; a pause or a stop raises the paused flag and ends the loop. A check that ends takes the
// next entry of the queue itself, on its thread and with its permit, so that no CPU waits for
// this loop between two files; it gives its permit back when the patch loop waits for one.
// Returns once every entry has been taken. Blocking.
void dispatch_chunk_checks(std::vector<VerifyJob> queue, const DispatchShared& shared,
                           const orvane::platform::sync::StartSignal& start);

}  // namespace quarn
