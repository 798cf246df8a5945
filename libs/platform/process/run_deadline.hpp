#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::process {

// Runs `program` (looked up on the search path when it holds no "/") with `args`, standard input
// on the null device and both output streams captured. The child leads a process group of its
// own. Gives standard output followed by standard error once it ends (its exit status is not
// looked at; a stream that is not valid UTF-8 counts as empty), or nothing when it cannot be
// started or has not ended by the deadline: the whole group is then killed. The child is polled
// every 50 ms.
std::optional<std::string> run_command_with_deadline(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::milliseconds deadline);

}  // namespace orvane::platform::process
