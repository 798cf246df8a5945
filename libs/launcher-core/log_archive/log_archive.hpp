#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/error/context_error.hpp"
#include "platform/time/utc_time.hpp"

// Compresses the daily log files of past days in the log folder ("launcher.log.YYYY-MM-DD"
// becomes "launcher.log.YYYY-MM-DD.zst", one zstd frame with its content checksum), and deletes
// the days past those the folder keeps. With the day's file capped as it is written, the folder
// holds at most kLogDaysKept files of kLogDayBytes, whatever a program makes the launcher log.
namespace orvane::core {

inline constexpr std::string_view kLogArchiveTarget = "orvane::core::log_archive";

// A busy day at the info level (an update of a large game, a long chat) writes a few MiB; the
// day's file stops growing past this.
inline constexpr std::uint64_t kLogDayBytes = std::uint64_t{32} << 20;
// Today and the days before it whose files are kept, enough to go back over a fortnight's
// problem; older days are deleted.
inline constexpr int kLogDaysKept = 14;

// Starts the detached "log-archiver" thread running archive_old_logs and returns at once. When
// the thread cannot start, logs a warning and does nothing else.
void start_log_archiver(const std::filesystem::path& log_dir);

// The archiver thread: a first pass 60 seconds after start, then one every hour, for the life
// of the process.
[[noreturn]] void archive_old_logs(const std::filesystem::path& log_dir);

// One pass of the archiver thread for `today`: the days past kLogDaysKept deleted (an info record
// "removed old log files" {files, dir} when there were any), then the compression pass with its
// minimum age of 300 seconds; logs the outcome (a warning on failure, an info record when files
// were compressed) and gives back the compression's.
std::expected<std::size_t, platform::ContextError> archive_pass(
    const std::filesystem::path& log_dir, platform::time::CivilDate today);

// Deletes the daily files and archives of the days before the last `days_kept` (today
// included); gives how many were deleted, or the error of listing the folder. Names that are
// not a whole date are left alone.
std::expected<std::size_t, platform::ContextError> remove_expired_logs(
    const std::filesystem::path& log_dir, platform::time::CivilDate today, int days_kept);

// Deletes leftover ".zst.partial" files, then compresses every daily file dated before `today`
// and unchanged for at least `min_age`. Gives the number of files compressed, or the error of
// listing the folder; a failure with one file is logged and leaves the others to go on.
std::expected<std::size_t, platform::ContextError> run_log_compression_pass(
    const std::filesystem::path& log_dir, platform::time::CivilDate today,
    std::chrono::seconds min_age);

// Compresses `name` in `log_dir` into name + ".zst" through a temporary name + ".zst.partial"
// that is flushed to stable storage before the rename, then deletes `name`.
std::expected<void, platform::ContextError> compress_log_file(const std::filesystem::path& log_dir,
                                                              std::string_view name);

// Files above 64 MiB get a faster level, to bound the time one pass takes.
inline constexpr std::uintmax_t kLargeLogBytes = 64ull * 1024 * 1024;
constexpr int log_compression_level(std::uintmax_t size_bytes) {
  return size_bytes <= kLargeLogBytes ? 19 : 9;
}

}  // namespace orvane::core
