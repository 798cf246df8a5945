#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;  // standard output
  std::string err;  // standard error
  // From the SIGTERM to the program's end, when it was asked to end.
  std::optional<std::chrono::milliseconds> stop_to_exit;
};

// Runs a program with exactly the environment given (nothing is inherited) and waits for it.
// With `stop_after`, the program is asked to end (SIGTERM) once its standard output holds that
// text, or once `limit` has passed.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          const std::optional<std::string>& stop_after = std::nullopt,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

// The same, asking the program to end (SIGTERM) once `stop` answers true; it is asked with the
// standard output so far, about ten times a second. `after_stop` runs once the signal is sent.
ProcessResult run_process_until(const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& env,
                                const std::function<bool(const std::string& out)>& stop,
                                std::chrono::milliseconds limit = std::chrono::seconds(30),
                                const std::function<void()>& after_stop = {});

// Whether the process runs (a crashed one is gone, or a zombie until its parent reaps it).
bool process_running(int pid);

}  // namespace orvane::testing
