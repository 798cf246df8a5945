#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/sync/semaphore.hpp"
#include "platform/sync/shared_flag.hpp"
#include "platform/sync/start_signal.hpp"
#include "quarn-core/manifest/depot_manifest.hpp"
#include "quarn-core/run/pause_flag.hpp"
#include "quarn-core/run/progress_sink.hpp"
#include "quarn-core/verify/check_result_channel.hpp"
#include "quarn-core/verify/file_check.hpp"

namespace quarn {

// One permit of a run's memory pool stands for this many bytes.
inline constexpr std::uint64_t kMemoryPermitBytes = std::uint64_t{1} << 20;

// Everything one verification job needs; it owns its permits and lets them go when it ends.
struct VerifyJob {
  FileCheckInput input;
  std::optional<FilePermissions> permissions;
  std::size_t index = 0;  // in the run's plan
  std::shared_ptr<ProgressSink> sink = noop_progress_sink();
  PauseFlag pause;    // the installation's
  orvane::platform::sync::SharedFlag stop;    // the run's: asks every check to stop
  orvane::platform::sync::SharedFlag paused;  // the run's: set when this check stopped
  std::optional<CheckSender> results;
  orvane::platform::sync::StartSignal::Holder start;  // held until the check has returned
  orvane::platform::sync::Permits worker;
  // A patch candidate's share of the run's memory budget: `memory` permits, of which
  // `content_allowance` bytes are for the present content. Content longer than that takes more
  // permits from `memory_pool` if they are free at once; otherwise it is not read whole.
  orvane::platform::sync::Permits memory;
  std::shared_ptr<orvane::platform::sync::Semaphore> memory_pool;
  std::uint64_t content_allowance = 0;
};

// Checks the file, reports it, repairs the permissions of a correct file and sends every other
// verdict (or a failure text) to the run. A stopped check only sets the run's paused flag.
// Blocking: runs on the blocking pool.
void verify_file_job(VerifyJob job);

}  // namespace quarn
