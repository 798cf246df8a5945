#pragma once

#include <chrono>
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
};

// Runs a program with exactly the environment given (nothing is inherited) and waits for it.
// With `stop_after`, the program is asked to end (SIGTERM) once its standard output holds that
// text, or once `limit` has passed.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          const std::optional<std::string>& stop_after = std::nullopt,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace orvane::testing
