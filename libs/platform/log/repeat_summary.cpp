/*
 * Limits how often one kind of line is written: the first few of an interval pass whole, the
 * others are counted and reported in one summary line. RepeatSummary keeps the counts per kind
 * under its mutex, collects due summaries there and writes them after letting go of it.
 * TimedRepeatSummary adds a thread that sleeps until next_due(), so a summary comes out even when
 * no further line of its kind arrives. admit() wakes that thread when a count begins that ends
 * sooner than it expects.
 */
#include "platform/log/repeat_summary.hpp"

#include <algorithm>

#include "platform/time/utc_time.hpp"

namespace orvane::platform::log {

namespace {

constexpr std::string_view kTarget = "orvane::platform::log";
constexpr std::string_view kMessage = "log: repeated lines left out";

// The map's key for a kind: its level, target and message in one text, built in a buffer of the
// calling thread's so that looking a line up allocates nothing.
const std::string& key_of(const Record& record) {
  thread_local std::string key;
  key.clear();
  key += static_cast<char>(record.level);
  key += record.target;
  // Keeps target and message apart: without it "ab" with "c" and "a" with "bc" would share a key.
  // Fields are not part of the key, so lines that differ only in them are one kind.
  key += '\0';
  key += record.message;
  return key;
}

}  // namespace

RepeatSummary::RepeatSummary(RepeatLimits limits, Write write)
    : limits_(limits), write_(std::move(write)) {}

bool RepeatSummary::admit(const Record& record, Clock::time_point now, bool* newly_due) {
  std::vector<Summary> due;
  bool whole = true;
  {
    std::lock_guard lock(mutex_);
    const std::string& key = key_of(record);
    auto it = kinds_.find(key);
    if (it == kinds_.end()) {
      // A full table first sheds the kinds whose interval is over. If it is still full, the line
      // is not tracked and passes whole.
      if (kinds_.size() >= kMaxKinds) take_due_locked(now, false, due);
      if (kinds_.size() < kMaxKinds) {
        it = kinds_
                 .emplace(key, Kind{record.level, std::string(record.target),
                                    std::string(record.message), now, 0, 0})
                 .first;
      }
    }
    if (it != kinds_.end()) {
      Kind& kind = it->second;
      // The old interval's summary is written before admit() returns, so it comes ahead of the
      // line that opens the new interval.
      if (now - kind.start >= limits_.interval) {
        if (kind.left_out > 0)
          due.push_back({kind.level, kind.target, kind.message, kind.left_out});
        kind.start = now;
        kind.seen = 0;
        kind.left_out = 0;
      }
      // With `whole` at 3, five lines in one interval give three written and left_out at 2. Only
      // the fourth, the first left out, can move next_due_, as the later ones share its end time.
      whole = ++kind.seen <= limits_.whole;
      if (!whole && ++kind.left_out == 1) {
        const auto end = kind.start + limits_.interval;
        if (end < next_due_) {
          next_due_ = end;
          if (newly_due != nullptr) *newly_due = true;
        }
      }
    }
  }
  // Written outside the lock, so other threads can go on admitting lines while the sinks work.
  write_all(due);
  return whole;
}

void RepeatSummary::flush_due(Clock::time_point now) {
  std::vector<Summary> due;
  {
    std::lock_guard lock(mutex_);
    take_due_locked(now, false, due);
  }
  write_all(due);
}

void RepeatSummary::flush_all() {
  std::vector<Summary> due;
  {
    std::lock_guard lock(mutex_);
    // Kinds still within their interval keep their `seen` count, so their further lines are left
    // out and counted anew from 1.
    take_due_locked(Clock::now(), true, due);
  }
  write_all(due);
}

RepeatSummary::Clock::time_point RepeatSummary::next_due() const {
  std::lock_guard lock(mutex_);
  return next_due_;
}

void RepeatSummary::take_due_locked(Clock::time_point now, bool all, std::vector<Summary>& out) {
  // Worked out afresh from the kinds that still have a count; max() means that no summary is
  // waiting.
  next_due_ = Clock::time_point::max();
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    Kind& kind = it->second;
    const bool ended = now - kind.start >= limits_.interval;
    if (kind.left_out > 0 && (all || ended)) {
      out.push_back({kind.level, kind.target, kind.message, kind.left_out});
      kind.left_out = 0;
    }
    // A kind whose interval is over and that has nothing counted is forgotten; its next line
    // opens a new interval.
    if (ended && kind.left_out == 0) {
      it = kinds_.erase(it);
      continue;
    }
    if (kind.left_out > 0) next_due_ = std::min(next_due_, kind.start + limits_.interval);
    ++it;
  }
}

void RepeatSummary::write_all(const std::vector<Summary>& summaries) const {
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(limits_.interval).count();
  for (const auto& s : summaries) {
    const Field fields[] = {{"line", s.message},
                            {"target", s.target},
                            {"count", static_cast<unsigned long long>(s.count)},
                            {"seconds", seconds}};
    // The summary keeps the level of the lines it stands for. Its fields view `s`, which lives
    // until the call returns.
    write_(Record{s.level, kTarget, kMessage, fields, time::now_utc()});
  }
}

TimedRepeatSummary::TimedRepeatSummary(RepeatLimits limits, RepeatSummary::Write write)
    : summary_(limits, std::move(write)), thread_([this] { run(); }) {}

TimedRepeatSummary::~TimedRepeatSummary() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the thread cannot miss the wake-up between testing stopping_ and
    // starting to wait.
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void TimedRepeatSummary::flush() {
  summary_.flush_all();
}

bool TimedRepeatSummary::admit(const Record& record) {
  bool newly_due = false;
  const bool whole = summary_.admit(record, RepeatSummary::Clock::now(), &newly_due);
  if (newly_due) {
    // Under the lock: the thread is either waiting, and is woken, or has not yet read when the
    // next summary is due, and reads the new time.
    std::lock_guard lock(mutex_);
    wake_.notify_one();
  }
  return whole;
}

void TimedRepeatSummary::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto due = summary_.next_due();
    if (due == RepeatSummary::Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      // An early wake-up does no harm: flush_due() takes only intervals that are over, and the
      // loop reads the due time again.
      wake_.wait_until(lock, due);
    }
    if (stopping_) break;
    // Released while summaries are written, since admit() needs this mutex to wake the thread. A
    // stop requested meanwhile is seen by the loop's test.
    lock.unlock();
    summary_.flush_due(RepeatSummary::Clock::now());
    lock.lock();
  }
}

}  // namespace orvane::platform::log
