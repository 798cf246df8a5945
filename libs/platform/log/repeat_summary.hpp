#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/log/record.hpp"

namespace orvane::platform::log {

// How many lines of one kind (level, target and message) go out whole in an interval.
struct RepeatLimits {
  std::chrono::milliseconds interval{std::chrono::seconds(10)};
  std::size_t whole = 5;
};

// Keeps a line that any program can make the launcher write again and again (a peer's hello,
// its project queries, a refused request) from filling the log: within an interval the first
// lines of a kind are written whole, the rest only counted, and once the interval has passed
// one line says how many were left out:
// "log: repeated lines left out" {line, target, count, seconds}, at the level of the lines.
class RepeatSummary {
 public:
  using Clock = std::chrono::steady_clock;
  using Write = std::function<void(const Record&)>;

  // `write` takes the summary lines; it is called without the summary's lock held.
  RepeatSummary(RepeatLimits limits, Write write);
  RepeatSummary(const RepeatSummary&) = delete;
  RepeatSummary& operator=(const RepeatSummary&) = delete;

  // Whether `record` goes out whole; one that does not has been counted. `newly_due` is set
  // when that made a summary due sooner than any before.
  bool admit(const Record& record, Clock::time_point now, bool* newly_due = nullptr);
  // Writes the summaries of the intervals that have ended by `now`.
  void flush_due(Clock::time_point now);
  // Writes what every kind has counted so far.
  void flush_all();
  // When the next summary is due; Clock::time_point::max() when nothing is counted.
  Clock::time_point next_due() const;

 private:
  // At most this many kinds are followed at once: messages are the code's own texts, so this
  // is far above what a run meets; a kind beyond them goes out whole.
  static constexpr std::size_t kMaxKinds = 1024;

  struct Kind {
    Level level = Level::info;
    std::string target;
    std::string message;
    Clock::time_point start;
    std::size_t seen = 0;
    std::size_t left_out = 0;
  };
  struct Summary {
    Level level;
    std::string target;
    std::string message;
    std::size_t count;
  };

  void take_due_locked(Clock::time_point now, bool all, std::vector<Summary>& out);
  void write_all(const std::vector<Summary>& summaries) const;

  const RepeatLimits limits_;
  const Write write_;
  mutable std::mutex mutex_;
  // Keyed by level, target and message (see key_of).
  std::map<std::string, Kind, std::less<>> kinds_;
  Clock::time_point next_due_ = Clock::time_point::max();
};

// A RepeatSummary with a thread of its own that writes each summary when its interval ends,
// also when no other line comes to trigger it.
class TimedRepeatSummary {
 public:
  TimedRepeatSummary(RepeatLimits limits, RepeatSummary::Write write);
  TimedRepeatSummary(const TimedRepeatSummary&) = delete;
  TimedRepeatSummary& operator=(const TimedRepeatSummary&) = delete;
  // Stops the thread and writes nothing: this may run among the process's static destructors,
  // after the sinks' per-thread buffers are gone. What is still counted is written by flush(),
  // at the end of the run.
  ~TimedRepeatSummary();

  bool admit(const Record& record);
  // Writes what every kind has counted so far.
  void flush();

 private:
  void run();

  RepeatSummary summary_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvane::platform::log
