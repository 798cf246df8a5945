#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane::ipc {

// Connections refused or closed unanswered, told as one line per interval rather than one each,
// so that a program that connects again and again costs the log a line now and then:
// WARN "session channel connections refused or closed" {count, reasons, programs}, where
// reasons and programs read "name: count, ..." (a program not identified is counted as such).
class RefusalTally {
 public:
  // Counts one; true when it opens an interval, after which the caller has `flush` run.
  bool add(std::string_view reason, std::string_view program);
  // Whether a connection about to be closed before its program is known should find it out:
  // once an interval, so that the line names the program behind a flood.
  bool wants_program();
  // Writes the line for what was counted since the last one, if anything, and ends the
  // interval.
  void flush();

 private:
  std::mutex mutex_;
  std::size_t count_ = 0;
  std::map<std::string, std::size_t, std::less<>> reasons_;
  std::map<std::string, std::size_t, std::less<>> programs_;
  bool named_ = false;
};

}  // namespace orvane::ipc
