/*
 * Runs one file's check from start to report. A correct file ends here, its permissions repaired
 * if needed, while every other verdict or an error text goes through the channel to the run. The
 * stop test given to check_file joins the pause flag, the run's stop flag and the loss of the
 * receiver. An exception becomes a failure text, so the run still hears about the file.
 */
#include "quarn-core/verify/verify_file_job.hpp"

#include <exception>

#include <fmt/format.h>

#include "quarn-core/verify/apply_file_permissions.hpp"

namespace quarn {

namespace {

// Takes more memory permits for content above the allowance, without waiting: a check that
// waited for memory while holding its worker permit could starve the run.
bool hold_content(VerifyJob& job, std::uint64_t bytes) {
  if (bytes <= job.content_allowance) return true;
  if (!job.memory_pool) return false;
  const std::uint64_t over = bytes - job.content_allowance;
  // Rounds up to whole permits: with an allowance of 4 MiB, content of 6.5 MiB is 2.5 MiB over and
  // takes 3 permits, which raises the allowance to 7 MiB.
  const std::uint64_t permits =
      over / kMemoryPermitBytes + (over % kMemoryPermitBytes != 0 ? 1 : 0);
  orvane::platform::sync::Permits extra = job.memory_pool->try_acquire(permits);
  if (!extra) return false;
  job.memory.merge(std::move(extra));
  job.content_allowance += permits * kMemoryPermitBytes;
  return true;
}

}  // namespace

void verify_file_job(VerifyJob job) {
  ProgressSink& sink = *job.sink;
  const StopTest stop = [&job] {
    return job.pause.is_set() || job.stop.is_set() || !job.results ||
           !job.results->receiver_alive();
  };
  std::optional<FileCheck> verdict;
  std::optional<std::string> failure;
  try {
    verdict = check_file(job.input, stop,
                         [&job](std::uint64_t bytes) { return hold_content(job, bytes); });
  } catch (const std::exception& e) {
    failure = *e.what() != '\0' ? std::string(e.what()) : std::string("panic");
  } catch (...) {
    failure = "panic";
  }
  // Let go as soon as the check has returned or thrown, before any reporting.
  job.start.reset();

  // Neither a verdict nor a failure means that check_file was stopped.
  if (!verdict && !failure) {
    job.paused.set();
    return;
  }
  const std::string& path = job.input.relative_path;
  bool reported = false;
  if (verdict && verdict->kind == FileCheck::Kind::up_to_date) {
    sink.file_verified(path);
    reported = true;
    if (job.permissions && permissions_differ(job.input.full_path, *job.permissions)) {
      if (auto fixed = apply_file_permissions(job.input.full_path, *job.permissions); !fixed) {
        failure = fmt::format("fixing permissions: {}", fixed.error().message());
        // Clearing the verdict sends the failure text below instead of a skip; `reported` keeps
        // the file from being reported as verified twice.
        verdict.reset();
      }
    }
    if (verdict) {
      sink.file_skipped(path, SkipReason::up_to_date, job.input.size);
      return;
    }
  }
  if (!reported) sink.file_verified(path);
  if (!job.results) return;
  CheckMessage message;
  message.index = job.index;
  if (verdict) {
    // For the other verdicts the permits stay in the job and are released with it.
    if (verdict->kind == FileCheck::Kind::matches_patch_base)
      message.memory = std::move(job.memory);
    message.result = std::move(*verdict);
  } else {
    message.result = std::move(*failure);
  }
  job.results->send(std::move(message));
}

}  // namespace quarn
