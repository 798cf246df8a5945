#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/log/pipeline.hpp"
#include "platform/log/sink.hpp"
#include "platform/time/utc_time.hpp"

namespace orvane::platform::log {

// Appends lines to "<prefix>.YYYY-MM-DD" in a folder, the date being the UTC day on which the
// line is written: the file changes with the first line after midnight. Lines are handed to a
// worker thread through a bounded queue; when the queue is full, lines are dropped rather than
// holding up the thread that logs. A day's file grows to at most `day_bytes`: past that one line
// says the file is full ("log: the day's file is full; its further lines are left out"
// {max_bytes}), and the day's further lines are dropped.
class DailyFileSink final : public Sink {
 public:
  using Clock = time::UtcTime (*)();
  static constexpr std::uint64_t kNoDayCap = UINT64_MAX;

  // Opens today's file (creating it) and starts the worker; fails with the system's error text
  // when the file cannot be opened.
  static std::expected<std::shared_ptr<DailyFileSink>, std::string> open(
      std::filesystem::path dir, std::string prefix, std::size_t capacity = 128000,
      Clock clock = &time::now_utc, std::uint64_t day_bytes = kNoDayCap);

  DailyFileSink(const DailyFileSink&) = delete;
  DailyFileSink& operator=(const DailyFileSink&) = delete;
  ~DailyFileSink() override;

  void write(const Record& record, std::string_view plain_line) override;
  // Writes what is queued, closes the file and stops the worker; later lines are dropped.
  void shutdown();
  std::uint64_t dropped() const;
  std::filesystem::path current_path() const;

 private:
  DailyFileSink(std::filesystem::path dir, std::string prefix, std::size_t capacity, Clock clock,
                std::uint64_t day_bytes);
  bool open_for(time::CivilDate day);
  void flush(std::string& buf);
  // Adds the line to `buf` unless the day's file is full.
  void append_within_cap(std::string& buf, const std::string& line);
  void run();

  const std::filesystem::path dir_;
  const std::string prefix_;
  const std::size_t capacity_;
  const Clock clock_;
  const std::uint64_t day_bytes_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  std::uint64_t dropped_ = 0;

  // Owned by the worker once it runs.
  int fd_ = -1;
  time::CivilDate day_{};
  std::uint64_t day_size_ = 0;  // of the day's file, with what is buffered
  bool day_full_ = false;
  std::filesystem::path path_;
  std::thread worker_;
};

// Keeps the file writer running; on destruction the lines counted by the repeat limits are
// summed up, everything queued is written and the worker stops.
class FileSinkGuard {
 public:
  FileSinkGuard() = default;
  explicit FileSinkGuard(std::shared_ptr<DailyFileSink> sink) : sink_(std::move(sink)) {}
  FileSinkGuard(FileSinkGuard&&) = default;
  FileSinkGuard& operator=(FileSinkGuard&&) = default;
  ~FileSinkGuard() {
    if (!sink_) return;
    flush_counted();
    sink_->shutdown();
  }

 private:
  std::shared_ptr<DailyFileSink> sink_;
};

}  // namespace orvane::platform::log
