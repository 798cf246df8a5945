/*
 * Keeps the log folder small from a detached background thread that runs a pass about once an
 * hour. A pass first deletes files past the kept days, then compresses the remaining files of
 * earlier days with zstd. The date in a file's name decides its day; the modification time only
 * holds back files written recently. Data goes to a ".zst.partial" file, which is flushed and
 * renamed to ".zst" before the original is deleted, so an interruption leaves at least one
 * complete copy. No state is kept between passes: each one reads the folder afresh and finishes
 * what an earlier one left.
 */
#include "launcher-core/log_archive/log_archive.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/file_io.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::core {

namespace fs = platform::fs;
namespace log = platform::log;
using platform::ContextError;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kNamePrefix = "launcher.log.";
constexpr std::string_view kArchiveSuffix = ".zst";
// Does not end with ".zst", so an unfinished file is never taken for an archive, yet it begins
// with the log prefix and log_names still lists it for cleaning up.
constexpr std::string_view kPartialSuffix = ".zst.partial";
constexpr std::size_t kBufferBytes = 8 * 1024;

constexpr auto kFirstPassDelay = 60s;
constexpr auto kPassInterval = 3600s;
// Today's file carries today's date and is never a candidate; the age guard also keeps the
// pass away from yesterday's file while a record written just before midnight is appended.
constexpr auto kMinAge = 300s;

// Lets the context be freed on every early return of compress_to.
struct CctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
using Cctx = std::unique_ptr<ZSTD_CCtx, CctxFree>;

ContextError os_failure(std::string what, int err) {
  return ContextError(std::move(what), platform::os_error_text(err));
}

ContextError zstd_failure(std::string what, std::size_t code) {
  return ContextError(std::move(what), ZSTD_getErrorName(code));
}

// Writes `error` only on failure, so the caller can chain calls with || and report the first one
// that failed.
bool set_parameter(ZSTD_CCtx* cctx, ZSTD_cParameter param, int value, ContextError& error) {
  const std::size_t rc = ZSTD_CCtx_setParameter(cctx, param, value);
  if (ZSTD_isError(rc)) {
    error = zstd_failure("configure zstd compression", rc);
    return false;
  }
  return true;
}

// Writes `source` into `temp` as one zstd frame and flushes `temp` to stable storage.
std::expected<void, ContextError> compress_to(const std::filesystem::path& source,
                                              const std::filesystem::path& temp) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    return std::unexpected(os_failure(fmt::format("read metadata of {}", source.string()), errno));
  }
  // The size only picks the level. Reading goes on to the end of the file, even if it has grown
  // since.
  const int level = log_compression_level(static_cast<std::uintmax_t>(st.st_size));

  const fs::UniqueFd in = fs::open_file(source, O_RDONLY | O_CLOEXEC);
  if (!in) return std::unexpected(os_failure(fmt::format("open {}", source.string()), errno));
  // The pass has just deleted leftovers of this name, so the file is always new to us; never
  // write through a link someone put in its place.
  fs::UniqueFd out = fs::open_file(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (!out) return std::unexpected(os_failure(fmt::format("create {}", temp.string()), errno));

  const Cctx cctx(ZSTD_createCCtx());
  if (!cctx) return std::unexpected(ContextError("create zstd context", "out of memory"));
  ContextError error;
  // The checksum is stored in the frame, so damage to the archive shows when it is decompressed.
  if (!set_parameter(cctx.get(), ZSTD_c_compressionLevel, level, error) ||
      !set_parameter(cctx.get(), ZSTD_c_checksumFlag, 1, error)) {
    return std::unexpected(std::move(error));
  }

  std::array<char, kBufferBytes> in_buf;
  std::array<char, kBufferBytes> out_buf;
  // With full reads, a file of 20,000 bytes arrives as 8192, 8192 and 3616 bytes. A further read
  // of 0 bytes marks the end and only closes the frame, so an empty file also becomes a valid
  // frame.
  for (;;) {
    const ssize_t n = fs::read_some(in.get(), in_buf.data(), in_buf.size());
    if (n < 0) return std::unexpected(os_failure(fmt::format("read {}", source.string()), errno));
    const bool last = n == 0;
    ZSTD_inBuffer input{in_buf.data(), static_cast<std::size_t>(n), 0};
    // One block of input can need several rounds, because each round can hand out no more than the
    // output buffer holds.
    for (;;) {
      ZSTD_outBuffer output{out_buf.data(), out_buf.size(), 0};
      const std::size_t remaining =
          ZSTD_compressStream2(cctx.get(), &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(remaining)) {
        return std::unexpected(
            zstd_failure(fmt::format("compress {}", source.string()), remaining));
      }
      if (!fs::write_all(out.get(), std::string_view(out_buf.data(), output.pos))) {
        return std::unexpected(os_failure(fmt::format("write {}", temp.string()), errno));
      }
      // The return value means different things in the two modes. At the end it is the number of
      // bytes still to be flushed, so only 0 completes the frame; before that it is a mere hint,
      // and the block is done when all its input is consumed.
      if (last ? remaining == 0 : input.pos == input.size) break;
    }
    if (last) break;
  }
  // Has to come before the caller's rename: otherwise a crash could leave the final name on
  // incomplete data after the original is gone.
  if (::fsync(out.get()) != 0) {
    return std::unexpected(os_failure(fmt::format("flush {}", temp.string()), errno));
  }
  // Closed by hand because close can still report a failed write, which the destructor could not
  // pass on.
  if (out.close() != 0) {
    return std::unexpected(os_failure(fmt::format("close {}", temp.string()), errno));
  }
  return {};
}

// A failure with one file ends here as a warning, so the pass goes on with the next file.
void warn_not_compressed(const std::filesystem::path& file, const ContextError& error) {
  log::warn(kLogArchiveTarget, "could not compress log file",
            {{"error", error.chain()}, {"file", file.string()}});
}

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// The names in the folder that begin with "launcher.log.", or the error of listing it.
std::expected<std::vector<std::string>, ContextError> log_names(
    const std::filesystem::path& log_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(log_dir, ec);
  if (ec) {
    return std::unexpected(ContextError(fmt::format("list log folder {}", log_dir.string()),
                                        platform::os_error_text(ec)));
  }
  // The names are collected before anything is changed, so deleting and renaming never disturb a
  // running directory iteration.
  std::vector<std::string> names;
  // An entry that cannot be read ends the listing (the iterator becomes the end); what was
  // listed so far is still worked on.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Names that are not valid UTF-8 are left out, so such files are neither deleted nor
    // compressed.
    if (!name.starts_with(kNamePrefix) || !platform::text::is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

void start_log_archiver(const std::filesystem::path& log_dir) {
  try {
    // The thread takes its own copy of the path, since it outlives this call and the caller's
    // argument.
    std::thread thread([dir = log_dir] { archive_old_logs(dir); });
    ::pthread_setname_np(thread.native_handle(), "log-archiver");
    thread.detach();
  } catch (const std::system_error& e) {
    // Failing to start the thread is only logged; the caller goes on without an archiver.
    log::warn(kLogArchiveTarget, "could not start the log archiver; old logs stay uncompressed",
              {{"error", platform::os_error_text(e.code())}});
  }
}

// Never returns, so it needs a thread of its own.
void archive_old_logs(const std::filesystem::path& log_dir) {
  std::this_thread::sleep_for(kFirstPassDelay);
  // The date is read anew for each pass, so a launcher left running past midnight UTC picks up the
  // day that has just ended.
  for (;;) {
    (void)archive_pass(log_dir, platform::time::utc_date(platform::time::now_utc()));
    std::this_thread::sleep_for(kPassInterval);
  }
}

// Expired files go first so that none is compressed only to be deleted. The result counts
// compressed files; removed ones appear only in the log.
std::expected<std::size_t, ContextError> archive_pass(const std::filesystem::path& log_dir,
                                                      platform::time::CivilDate today) {
  // An error is dropped here because the compression pass lists the same folder next and reports
  // its own failure.
  if (auto removed = remove_expired_logs(log_dir, today, kLogDaysKept); removed && *removed > 0) {
    log::info(kLogArchiveTarget, "removed old log files",
              {{"files", *removed}, {"dir", log_dir.string()}});
  }
  auto result = run_log_compression_pass(log_dir, today, kMinAge);
  if (!result) {
    log::warn(kLogArchiveTarget, "log compression pass failed",
              {{"error", result.error().chain()}, {"dir", log_dir.string()}});
  } else if (*result > 0) {
    log::info(kLogArchiveTarget, "compressed old log files",
              {{"files", *result}, {"dir", log_dir.string()}});
  }
  return result;
}

std::expected<std::size_t, ContextError> remove_expired_logs(const std::filesystem::path& log_dir,
                                                             platform::time::CivilDate today,
                                                             int days_kept) {
  auto names = log_names(log_dir);
  if (!names) return std::unexpected(std::move(names.error()));
  // Today counts as one of the kept days: with 7 days and today as day 100, the first kept day is
  // 94, so day 93 is deleted.
  const std::int64_t first_kept = platform::time::days_from_civil(today) - (days_kept - 1);
  std::size_t count = 0;
  for (const auto& name : *names) {
    std::string_view date_text = std::string_view(name).substr(kNamePrefix.size());
    // Plain logs and archives expire by the same date.
    if (date_text.ends_with(kArchiveSuffix)) date_text.remove_suffix(kArchiveSuffix.size());
    const auto date = platform::time::parse_date(date_text);
    // A name without a readable date is left alone, and a date in the future is kept.
    if (!date || platform::time::days_from_civil(*date) >= first_kept) continue;
    // A file that cannot be deleted is not counted and is tried again in the next pass.
    if (::unlink((log_dir / name).c_str()) == 0) ++count;
  }
  return count;
}

// Only a failed listing is returned as an error. The count covers files compressed and deleted in
// this pass, not originals removed because their archive already existed.
std::expected<std::size_t, ContextError> run_log_compression_pass(
    const std::filesystem::path& log_dir, platform::time::CivilDate today,
    std::chrono::seconds min_age) {
  auto listed = log_names(log_dir);
  if (!listed) return std::unexpected(std::move(listed.error()));
  const std::vector<std::string>& names = *listed;

  // An interrupted earlier pass; its source file is still there and is compressed again below.
  for (const auto& name : names) {
    if (name.ends_with(kPartialSuffix)) ::unlink((log_dir / name).c_str());
  }

  std::size_t count = 0;
  const auto now = std::chrono::system_clock::now();
  for (const auto& name : names) {
    // All the text after the prefix is handed over as the date, so keeping archives out of this
    // loop rests on parse_date refusing a trailing ".zst".
    const auto date = platform::time::parse_date(std::string_view(name).substr(kNamePrefix.size()));
    if (!date || !(*date < today)) continue;
    const std::filesystem::path file = log_dir / name;

    std::error_code exists_ec;
    // The ".zst" name appears only through the rename of a finished file, which is why its
    // presence is enough to delete the original.
    if (std::filesystem::exists(log_dir / (name + std::string(kArchiveSuffix)), exists_ec)) {
      // An earlier pass compressed it but could not delete the original.
      if (::unlink(file.c_str()) != 0) {
        warn_not_compressed(file, os_failure(fmt::format("delete {}", file.string()), errno));
      }
      continue;
    }

    struct stat st {};
    // The file may have gone since the listing, so this is passed over without a warning.
    if (::stat(file.c_str(), &st) != 0) continue;
    // A modification time later than `now` would give a negative age; it becomes zero and the file
    // counts as just written. With a minimum of 300 s, a file changed 200 s ago waits for a later
    // pass.
    const auto age = std::max(now - modified_at(st), std::chrono::system_clock::duration::zero());
    if (age < min_age) continue;

    if (auto done = compress_log_file(log_dir, name); done) {
      ++count;
    } else {
      warn_not_compressed(file, done.error());
    }
  }
  return count;
}

// The order of the steps matters: write and flush, rename, sync the folder, delete the original.
// An error can also mean that the archive is complete and only the original could not be deleted.
std::expected<void, ContextError> compress_log_file(const std::filesystem::path& log_dir,
                                                    std::string_view name) {
  const std::filesystem::path source = log_dir / name;
  const std::filesystem::path temp = log_dir / (std::string(name) + std::string(kPartialSuffix));
  const std::filesystem::path final_path =
      log_dir / (std::string(name) + std::string(kArchiveSuffix));

  if (auto written = compress_to(source, temp); !written) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(written.error()));
  }
  // A failed rename leaves the temporary file for the next pass to delete.
  if (::rename(temp.c_str(), final_path.c_str()) != 0) {
    return std::unexpected(
        os_failure(fmt::format("rename {} to {}", temp.string(), final_path.string()), errno));
  }
  // Asks for the rename to reach the disk before the original is deleted; the result is not
  // checked.
  fs::sync_dir(log_dir);
  // When this fails the next pass finds the archive and deletes the original then.
  if (::unlink(source.c_str()) != 0) {
    return std::unexpected(os_failure(fmt::format("delete {}", source.string()), errno));
  }
  return {};
}

}  // namespace orvane::core
