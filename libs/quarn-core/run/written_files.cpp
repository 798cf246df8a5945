#include "quarn-core/run/written_files.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_flush.hpp"
#include "platform/fs/file_io.hpp"
#include "quarn-core/assemble/chunk_io.hpp"

namespace quarn {

namespace {

namespace pfs = orvane::platform::fs;

// Files whose writeback is under way and not yet waited for (their bytes: the window): enough
// that the disk has work queued while the oldest is waited for, few enough that another
// program's flush, which the file system's journal may make wait for them, waits for little.
constexpr std::size_t kInFlight = 64;
// Windows' worth of bytes waited for between two flushes of the file waited for last.
constexpr std::uint64_t kFlushEvery = 4;
// Handles held at most, waiting or under way; past them a file is opened again by its path.
constexpr std::size_t kMaxHeld = 256;
// Bytes written to a file not yet finished past which its writeback starts.
constexpr std::uint64_t kPartStep = std::uint64_t{2} << 20;
// Bytes of the whole system waiting for the disks above which the run does not flush the whole
// file system: a few seconds of a slow disk.
constexpr std::uint64_t kOthersWaiting = std::uint64_t{64} << 20;

pfs::UniqueFd open_written(const std::filesystem::path& part) {
  return pfs::open_file(part, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

WrittenFiles::WrittenFiles(std::filesystem::path install_dir, std::uint64_t window)
    : dir_(std::move(install_dir)),
      window_(window),
      thread_([this] { run(); }),
      flusher_([this] { flush_behind(); }) {}

WrittenFiles::~WrittenFiles() {
  stop();
  remove_failed();
}

std::filesystem::path WrittenFiles::part_of(const std::string& path) const {
  return part_path_of(dir_ / path);
}

void WrittenFiles::wrote(const std::string& path, int fd, std::uint64_t bytes, std::uint64_t size) {
  if (size <= kPartStep) return;
  {
    const std::lock_guard lock(mutex_);
    if (ending_) return;
    Unfinished& u = unfinished_[path];
    u.since += bytes;
    if (u.since < kPartStep || held_ >= kMaxHeld) return;
    File f{path, pfs::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0))};
    if (!f.fd) return;
    ++held_;
    f.part = true;
    f.length = u.since;
    u.started += u.since;
    u.since = 0;
    waiting_.push_back(std::move(f));
  }
  cv_.notify_one();
}

void WrittenFiles::finished(const std::string& path, int fd) {
  File f{path, {}};
  {
    const std::lock_guard lock(mutex_);
    // What of it already started for the disk is not counted again.
    if (const auto u = unfinished_.find(path); u != unfinished_.end()) {
      f.length = u->second.started;
      unfinished_.erase(u);
    }
    if (fd >= 0 && held_ < kMaxHeld) {
      f.fd = pfs::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
      if (f.fd) ++held_;
    }
    waiting_.push_back(std::move(f));
  }
  cv_.notify_one();
}

void WrittenFiles::stop() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  cv_.notify_all();
  flush_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (flusher_.joinable()) flusher_.join();
}

void WrittenFiles::run() {
  ::pthread_setname_np(::pthread_self(), "quarn-writeback");
  // Into started_, oldest first, each with its handle and its length.
  std::deque<std::pair<std::size_t, std::uint64_t>> in_flight;
  std::uint64_t bytes_in_flight = 0;
  std::uint64_t waited = 0;  // bytes waited for since the last flush
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
    // At the end the flush takes what is still waiting, many files at once: starting their
    // writeback here, one after the other, would keep it waiting for the slowest.
    if (ending_) return;
    File f = std::move(waiting_.front());
    waiting_.pop_front();
    const bool had = static_cast<bool>(f.fd);
    lock.unlock();
    if (!f.fd) f.fd = open_written(part_of(f.path));
    std::uint64_t length = f.length;
    if (!f.part) {
      struct stat st {};
      const std::uint64_t size =
          f.fd && ::fstat(f.fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      length = size > f.length ? size - f.length : 0;
    }
    lock.lock();
    // The oldest started longest ago: waiting for it costs least.
    while (!in_flight.empty() && !ending_ &&
           (in_flight.size() >= kInFlight || bytes_in_flight + length > window_)) {
      const auto [oldest, its_length] = in_flight.front();
      in_flight.pop_front();
      bytes_in_flight -= its_length;
      pfs::UniqueFd fd = std::move(started_[oldest].fd);
      --held_;
      waited += its_length;
      lock.unlock();
      const std::error_code ec = pfs::wait_writeback(fd.get());
      // Written is not yet stable: a disk (or a virtual machine's host) may hold what it was
      // sent in a cache of its own until it is asked to flush it, and the first flush before
      // the swap would then wait for the whole run at once. A flush of this file every few tens
      // of MiB empties that cache while the run goes on, and commits the journal that holds the
      // other files' blocks, so the flushes before the swap find little left to do. It waits
      // for the disk's cache, which can take longer than writing the window did: on a thread
      // of its own, so that the next files' writeback starts meanwhile.
      const bool flushes = !ec && waited >= kFlushEvery * window_;
      if (!flushes) fd.reset();
      lock.lock();
      if (ec) failed_.emplace_back(started_[oldest].path, ec);
      if (flushes) {
        waited = 0;
        to_flush_.emplace(oldest, std::move(fd));
        flush_cv_.notify_one();
      }
    }
    lock.unlock();
    if (f.fd) pfs::start_writeback(f.fd.get());
    lock.lock();
    if (f.fd && !had) ++held_;
    const bool holds = static_cast<bool>(f.fd);
    started_.push_back(std::move(f));
    if (holds) {
      in_flight.emplace_back(started_.size() - 1, length);
      bytes_in_flight += length;
    }
  }
}

void WrittenFiles::flush_behind() {
  ::pthread_setname_np(::pthread_self(), "quarn-flush");
  std::unique_lock lock(mutex_);
  while (true) {
    flush_cv_.wait(lock, [&] { return ending_ || to_flush_; });
    // At the end the flush before the swap takes what has not begun.
    if (ending_) {
      to_flush_.reset();
      return;
    }
    auto [index, fd] = std::move(*to_flush_);
    to_flush_.reset();
    lock.unlock();
    const std::error_code ec = pfs::flush_data(fd.get());
    fd.reset();
    lock.lock();
    if (ec) {
      failed_.emplace_back(started_[index].path, ec);
    } else {
      started_[index].stable = true;
    }
  }
}

std::vector<std::pair<std::size_t, std::error_code>> WrittenFiles::each(
    std::vector<File>& files, orvane::platform::sync::BlockingPool& pool, unsigned threads,
    std::error_code (*step)(int fd), std::string& job_failure) const {
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t running = 0;
    std::vector<std::pair<std::size_t, std::error_code>> failed;
    std::string job_failure;  // a job that ended abnormally
  };
  auto shared = std::make_shared<Shared>();
  auto work = [this, &files, shared, step] {
    for (std::size_t i = shared->next++; i < files.size(); i = shared->next++) {
      File& f = files[i];
      if (!f.fd) f.fd = open_written(part_of(f.path));
      const std::error_code ec = f.fd ? step(f.fd.get()) : last_error();
      f.fd.reset();
      if (ec) {
        const std::lock_guard lock(shared->mutex);
        shared->failed.emplace_back(i, ec);
      }
    }
  };
  auto done = [shared] {
    const std::lock_guard lock(shared->mutex);
    if (--shared->running == 0) shared->cv.notify_all();
  };
  const std::size_t jobs = std::min<std::size_t>(std::max(threads, 1u), files.size());
  shared->running = jobs;
  for (std::size_t j = 0; j < jobs; ++j) {
    pool.spawn(
        [work, done] {
          work();
          done();
        },
        [shared, done](const std::string& why) {
          {
            const std::lock_guard lock(shared->mutex);
            if (shared->job_failure.empty()) shared->job_failure = why;
          }
          done();
        });
  }
  std::unique_lock lock(shared->mutex);
  shared->cv.wait(lock, [&] { return shared->running == 0; });
  if (!shared->job_failure.empty() && job_failure.empty()) job_failure = shared->job_failure;
  std::sort(shared->failed.begin(), shared->failed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return std::move(shared->failed);
}

std::expected<void, ContentError> WrittenFiles::flush(orvane::platform::sync::BlockingPool& pool,
                                                      unsigned threads) {
  stop();
  std::vector<File> files;
  // A file not finished is not the run's to flush: its writer failed, and its part file is
  // never put in place.
  for (auto& f : started_) {
    if (!f.stable && !f.part) files.push_back(std::move(f));
  }
  for (auto& f : waiting_) {
    if (!f.part) files.push_back(std::move(f));
  }
  waiting_.clear();
  started_.clear();

  std::string job_failure;
  auto note = [&](const std::vector<std::pair<std::size_t, std::error_code>>& failed) {
    for (const auto& [i, ec] : failed) failed_.emplace_back(files[i].path, ec);
  };
  bool flushed = false;
  if (pfs::whole_flush_reaches_disk(dir_)) {
    // Where one flush of the file system puts everything on the disk, the files' writes are
    // waited for one by one (each tells its own failure), and then one flush makes them and
    // their names stable: a flush of each would cost the disk a cache flush each, which for
    // thousands of small files is most of the install. Only while little else waits for the
    // disk: that flush would wait for it too.
    note(each(files, pool, threads, &pfs::wait_writeback, job_failure));
    flushed = !failed_.empty() || !job_failure.empty() ||
              (pfs::bytes_waiting_for_disks() <= kOthersWaiting && !pfs::flush_file_system(dir_));
  }
  // Elsewhere, with other programs' writes waiting, or when the one flush failed (it tells the
  // failures of every program's files): each file flushed, which tells this run's own.
  if (!flushed) note(each(files, pool, threads, &pfs::flush_data, job_failure));
  files.clear();
  if (failed_.empty() && job_failure.empty()) return {};
  if (failed_.empty()) {
    return std::unexpected(
        ContentError::io(fmt::format("flushing the run's files failed: {}", job_failure)));
  }
  const auto [path, ec] = failed_.front();
  remove_failed();
  return std::unexpected(ContentError::io(
      ec, fmt::format("{}: flushing its bytes to the disk failed: {}", (dir_ / path).string(),
                      orvane::platform::os_error_text(ec))));
}

void WrittenFiles::remove_failed() {
  for (const auto& [path, ec] : failed_) ::unlink(part_of(path).c_str());
  failed_.clear();
}

}  // namespace quarn
