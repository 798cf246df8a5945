#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/sync/blocking_pool.hpp"
#include "platform/sync/semaphore.hpp"
#include "platform/sync/shared_flag.hpp"
#include "quarn-core/assemble/shared_chunks.hpp"
#include "quarn-core/cdn/cdn_client.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/run/pause_flag.hpp"
#include "quarn-core/run/progress_sink.hpp"
#include "quarn-core/run/staging.hpp"
#include "quarn-core/run/written_files.hpp"

namespace quarn {

// Bytes of chunk data an install run holds at once (being received, or fetched or read and
// waiting to be inflated and hashed in order) when the caller does not choose. A link keeps
// its bandwidth times its round trip in flight: 32 MiB is 2.5 Gbit/s at 100 ms, whatever the
// chunk size, with room left for the reordering of files. More only spreads the chunks being
// received over more memory than the CPU caches hold, so that every chunk is cold by the time
// it is inflated and hashed: on two CPUs a 1 GiB install from a CDN on loopback took about an
// eighth longer with 128 MiB.
inline constexpr std::uint64_t kChunkMemoryBudget = std::uint64_t{32} << 20;

// The shared means of one install run. The run owns them; its jobs borrow them and all end
// before the run does, so a job never owns any of it (the last owner could otherwise be a
// thread of the pool or of the client itself).
struct RunResources {
  std::filesystem::path install_dir;
  std::shared_ptr<ProgressSink> sink;
  PauseFlag pause;                       // the installation's
  orvane::platform::sync::SharedFlag stop;  // the run's: every job stops at its next step
  CdnClient* client = nullptr;
  orvane::platform::sync::BlockingPool* pool = nullptr;
  // Chunk work for the CPUs (inflating, hashing, and the write of a chunk just inflated when a
  // disk permit is free) at once: one per usable CPU.
  std::shared_ptr<orvane::platform::sync::Semaphore> cpu;
  // Chunk reads and writes of files at once: as many as keep the disk and the page cache busy
  // while some of them wait, whatever the number of CPUs.
  std::shared_ptr<orvane::platform::sync::Semaphore> disk;
  // P: deltas applied at once (each holds base, delta and result in memory).
  std::shared_ptr<orvane::platform::sync::Semaphore> apply;
  // Bytes of chunk data held at once, taken in chunk order within each file.
  std::shared_ptr<orvane::platform::sync::Semaphore> chunk_memory;
  std::uint64_t chunk_memory_total = kChunkMemoryBudget;
  // The chunks several places of the run need, fetched once; none: every place fetches its own.
  SharedChunks* shared_chunks = nullptr;
  // Files being assembled now: a file's window of chunks in flight widens as fewer are.
  std::shared_ptr<std::atomic<std::uint64_t>> assembling =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Where the jobs leave the files they made ready (and the moves they found), for the run to
  // put in place once every job has ended.
  Staging* staging = nullptr;
  // Told of each part file a job finished writing, to send it to the disk and flush it before
  // the swap; none: nothing flushes them.
  WrittenFiles* written = nullptr;
};

using JobResult = std::expected<void, ContentError>;
// A job's end. It runs once, after every piece of work the job started has ended (so that
// nothing of the job touches the install directory afterwards), on whichever thread ended it.
using JobDone = std::function<void(JobResult)>;

}  // namespace quarn
