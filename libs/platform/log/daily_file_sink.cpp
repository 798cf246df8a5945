/*
 * Writes log lines to one file per UTC day without making the logging thread wait for the disk.
 * write() queues a copy of the line; the worker in run() takes over the whole queue, picks the
 * day's file, applies the size cap and writes the batch. mutex_ guards the queue, the stop flag,
 * the drop count and the path, while the descriptor and day state are the worker's alone, so
 * open() sets them before it starts the thread. shutdown() lets the worker drain the queue and
 * close the file.
 */
#include "platform/log/daily_file_sink.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/log/line_format.hpp"

namespace orvane::platform::log {

namespace fs = platform::fs;

DailyFileSink::DailyFileSink(std::filesystem::path dir, std::string prefix, std::size_t capacity,
                             Clock clock, std::uint64_t day_bytes)
    : dir_(std::move(dir)),
      prefix_(std::move(prefix)),
      capacity_(capacity),
      clock_(clock),
      day_bytes_(day_bytes) {}

std::expected<std::shared_ptr<DailyFileSink>, std::string> DailyFileSink::open(
    std::filesystem::path dir, std::string prefix, std::size_t capacity, Clock clock,
    std::uint64_t day_bytes) {
  std::shared_ptr<DailyFileSink> sink(
      new DailyFileSink(std::move(dir), std::move(prefix), capacity, clock, day_bytes));
  if (!sink->open_for(time::utc_date(clock()))) return std::unexpected(os_error_text(errno));
  // The thread holds a plain pointer: a shared one would keep the sink alive as long as the thread
  // runs, and the destructor that stops the thread would not be reached.
  sink->worker_ = std::thread([s = sink.get()] { s->run(); });
  return sink;
}

DailyFileSink::~DailyFileSink() { shutdown(); }

bool DailyFileSink::open_for(time::CivilDate day) {
  const std::filesystem::path path = dir_ / (prefix_ + "." + time::format_date(day));
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  // The old file is given up only once the new one is open. On failure day_ stays as it was too,
  // so the worker's next line tries again.
  if (fd < 0) return false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  day_ = day;
  // A file of an earlier run of the same day counts towards the day's cap.
  struct stat st {};
  day_size_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  day_full_ = false;
  std::lock_guard lock(mutex_);
  path_ = path;
  return true;
}

void DailyFileSink::flush(std::string& buf) {
  // A full disk loses lines, never the program.
  if (fd_ >= 0) fs::write_all(fd_, buf);
  buf.clear();
}

void DailyFileSink::append_within_cap(std::string& buf, const std::string& line) {
  if (day_full_) return;
  // The size is compared first so that the subtraction cannot wrap below zero. With a cap of 100
  // and 90 bytes used, a 10-byte line fits (90 <= 90) and an 11-byte one does not (90 <= 89); from
  // then on shorter lines are refused as well.
  if (line.size() <= day_bytes_ && day_size_ <= day_bytes_ - line.size()) {
    buf += line;
    day_size_ += line.size();
    return;
  }
  day_full_ = true;
  const Field fields[] = {{"max_bytes", static_cast<unsigned long long>(day_bytes_)}};
  std::string full;
  format_line(
      full,
      Record{Level::warn, "orvane::platform::log",
             "log: the day's file is full; its further lines are left out", fields, clock_()},
      false);
  full += '\n';
  buf += full;
  day_size_ += full.size();
}

void DailyFileSink::write(const Record&, std::string_view plain_line) {
  std::string line;
  line.reserve(plain_line.size() + 1);
  line.append(plain_line);
  line += '\n';
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void DailyFileSink::run() {
  pthread_setname_np(pthread_self(), "log-writer");
  std::deque<std::string> batch;
  std::string buf;
  for (;;) {
    bool stop = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      batch.swap(queue_);
      // Read under the same lock as the swap: once stopping_ is set write() queues nothing more,
      // so this batch is the last.
      stop = stopping_;
    }
    for (auto& line : batch) {
      const time::CivilDate today = time::utc_date(clock_());
      if (today != day_) {
        flush(buf);
        // When the new day's file cannot be opened, keep writing to the old one.
        open_for(today);
      }
      append_within_cap(buf, line);
    }
    batch.clear();
    flush(buf);
    if (stop) {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
    }
  }
  if (fd_ >= 0) {
    ::fsync(fd_);
    ::close(fd_);
    fd_ = -1;
  }
}

void DailyFileSink::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // A second call finds nothing left to join, and a thread cannot join itself.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

std::uint64_t DailyFileSink::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::filesystem::path DailyFileSink::current_path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

}  // namespace orvane::platform::log
