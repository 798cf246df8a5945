#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::platform::process {

// A step the child runs after fork and before exec: returns 0, or an errno value that fails the
// spawn. The child is a copy of a threaded process, so a step may only make async-signal-safe
// calls (fcntl, dup2, close) and must not allocate.
using ChildStep = std::function<int()>;

// A program to start: arguments (program first, found through the search path when it holds no
// '/') and the steps to run in the child.
struct Command {
  Command() = default;
  Command(std::vector<std::string> program_args, std::vector<ChildStep> steps = {})
      : argv(std::move(program_args)), child_steps(std::move(steps)) {}

  std::vector<std::string> argv;
  std::vector<ChildStep> child_steps;
  // Set over the launcher's environment, in order (a later entry of one name wins).
  std::vector<std::pair<std::string, std::string>> env;
  // The child's working folder; none keeps the launcher's.
  std::optional<std::string> working_dir;

  void add_child_step(ChildStep step) { child_steps.push_back(std::move(step)); }
};

// Starts the program and returns its pid without waiting for it. The child gets the launcher's
// environment and standard streams, SIGPIPE at its default and an empty signal mask; every other
// descriptor is close-on-exec in it, so it inherits only what a child step makes inheritable.
// Fails with the system's error text when the program cannot be started or a step fails.
std::expected<pid_t, std::string> spawn(const Command& command);

// Kills a child that leads its own process group (a child step called setpgid(0, 0)) together
// with everything it started, and reaps it.
void kill_group_and_reap(pid_t pid);

}  // namespace orvane::platform::process
