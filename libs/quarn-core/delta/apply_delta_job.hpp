#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/sync/semaphore.hpp"
#include "platform/sync/shared_flag.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/run/progress_sink.hpp"
#include "quarn-core/types/delta_algorithm.hpp"
#include "quarn-core/types/multihash.hpp"

namespace quarn {

struct ApplyDeltaJob {
  std::span<const std::uint8_t> base;
  std::span<const std::uint8_t> delta;
  DeltaAlgorithm algorithm;
  Multihash to_hash;
  std::uint64_t file_size = 0;
  std::filesystem::path target;
  std::string_view path;  // manifest-relative, for progress
  orvane::platform::sync::SharedFlag stop;
  ProgressSink* sink = nullptr;
  orvane::platform::sync::Permits permit;  // one of the run's apply limiter, held to the end
};

// Applies the delta into the target's part file as the result is made, in pieces of 1 MiB (patch
// progress at most about ten times a second, and after the last piece), hashing it on the way;
// keeps it (its bytes started for the disk) only when it is file_size bytes long and matches
// to_hash (else DeltaVerifyFailed) and the run's stop flag is not set (else Paused): the caller
// puts it in place. Every failure removes the part file. The target is never touched. An rsync
// result is never held in memory. Blocking.
std::expected<void, ContentError> apply_delta_job(ApplyDeltaJob job);

}  // namespace quarn
