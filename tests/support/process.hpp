#pragma once

#include <map>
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
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env);

}  // namespace orvane::testing
