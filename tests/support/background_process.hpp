#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

// A program the test starts and leaves running (a daemon, a fake server), with the test's own
// environment. It is ended, by its process id, when the object goes.
class BackgroundProcess {
 public:
  // `input` is written to its standard input, which is then closed. Its standard output is
  // kept for first_line(); its standard error goes where the test's goes.
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& input = {});
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess();

  int pid() const { return pid_; }
  // The first line it prints, without the line break; none when it ends or prints nothing
  // within `limit`.
  std::optional<std::string> first_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // SIGTERM, then SIGKILL after `grace`; gives the exit code (-1 after a signal).
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

}  // namespace orvane::testing
