#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform::process {

struct Output {
  int exit_code = -1;      // -1 when a signal ended it
  std::string out;         // standard output
  bool timed_out = false;  // stopped at its time limit
};

// Runs a program found through the search path with these arguments (program first), waits
// for it, and gives its exit code and standard output. Nothing of the caller's descriptors
// leaks into it, and it starts with default signal handling. Fails when it cannot be started.
std::expected<Output, std::string> run(const std::vector<std::string>& argv);
// The same with `input` as the program's standard input (then closed) instead of the null
// device; for small inputs such as a password.
std::expected<Output, std::string> run(const std::vector<std::string>& argv,
                                       std::string_view input);
// The same with a time limit. The program leads a process group of its own; when it has not
// ended within `limit`, the group is killed and the run gives what it wrote so far with
// `timed_out` set. A program this process may not signal (it runs as another user) is left to
// end on its own and reaped then; so is anything that keeps its output open past its end.
std::expected<Output, std::string> run_with_time_limit(const std::vector<std::string>& argv,
                                                       std::optional<std::string_view> input,
                                                       std::chrono::milliseconds limit);

// Starts a program (found through the search path when the name holds no "/") with its
// standard input, output and error on the null device, and does not wait for it: a detached
// thread reaps it when it ends. Gives the process id, or the system's text when it cannot start.
std::expected<int, std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace orvane::platform::process
