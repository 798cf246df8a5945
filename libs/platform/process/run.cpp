/*
 * Starts programs through spawn and either hands them to a detached reaper thread or collects
 * their standard output and exit code. The run variants all end in run_with_input, which sets up
 * the pipes and child steps, spawns, and closes its own copies of the child's ends. Without a
 * limit it then reads to the end of the output and reaps the child; with one, read_and_wait goes
 * round checking for the exit, checking the deadline and polling for output.
 */
#include "platform/process/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/process/spawn.hpp"

namespace orvane::platform::process {

namespace {

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<int, std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  fs::UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  fs::UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_in || !null_out) return std::unexpected(os_error_text(errno));
  Command command{argv, {}};
  const int in_fd = null_in.get();
  const int out_fd = null_out.get();
  command.add_child_step([in_fd, out_fd] {
    // The null descriptors are close-on-exec, but the copies dup2 makes are not, so the standard
    // streams survive the exec while the originals close.
    if (::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(out_fd, STDERR_FILENO) < 0)
      return errno;
    return 0;
  });
  auto pid = spawn(command);
  if (!pid) return std::unexpected(std::move(pid.error()));
  // A child nobody waits for stays a zombie. The pid is captured by value because this function
  // may return before the wait ends.
  std::thread([child = *pid] { wait_for(child); }).detach();
  return static_cast<int>(*pid);
}

namespace {
using Limit = std::optional<std::chrono::milliseconds>;
std::expected<Output, std::string> run_with_input(const std::vector<std::string>& argv,
                                                  std::optional<std::string_view> input,
                                                  Limit limit);
}  // namespace

std::expected<Output, std::string> run(const std::vector<std::string>& argv) {
  return run_with_input(argv, std::nullopt, std::nullopt);
}

std::expected<Output, std::string> run(const std::vector<std::string>& argv,
                                       std::string_view input) {
  return run_with_input(argv, input, std::nullopt);
}

std::expected<Output, std::string> run_with_time_limit(const std::vector<std::string>& argv,
                                                       std::optional<std::string_view> input,
                                                       std::chrono::milliseconds limit) {
  return run_with_input(argv, input, limit);
}

namespace {

using Clock = std::chrono::steady_clock;

int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Milliseconds left until `until`, for poll.
int left_ms(Clock::time_point until) {
  // Rounded up, so that 0.4 ms left gives 1: a zero would make poll return at once and the
  // caller's loop spin until the deadline. Longer waits are cut to 60 s, which also fits an int;
  // the caller simply polls again.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Reads the program's output and waits for its end until `until`; at that moment its group is
// killed. A descriptor that becomes readable when the child ends (a pidfd) is waited on where
// the system has one; else its end is looked for every 20 ms.
void read_and_wait(pid_t pid, int out_fd, Clock::time_point until, Output& out) {
  fs::UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool reading = true;
  for (;;) {
    int status = 0;
    // Looked at before the deadline, so a child that has already ended gives its exit code even
    // when the limit has passed too.
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      out.exit_code = exit_code_of(status);
      // What it wrote before its end waits in the pipe; a grandchild that holds the pipe open
      // is not waited for.
      while (reading) {
        pollfd p{out_fd, POLLIN, 0};
        // A zero timeout takes only what is in the pipe now; waiting for end of file could last as
        // long as a grandchild lives.
        if (::poll(&p, 1, 0) <= 0) break;
        char buf[4096];
        const ssize_t n = fs::read_some(out_fd, buf, sizeof buf);
        if (n <= 0) break;
        out.out.append(buf, static_cast<std::size_t>(n));
      }
      return;
    }
    // With no child left to wait for, the result keeps its exit code of -1 and the output read so
    // far.
    if (got < 0 && errno != EINTR) return;
    if (Clock::now() >= until) {
      out.timed_out = true;
      // The negative pid addresses the group that the setpgid step made; the child alone is tried
      // when that fails. After a kill that succeeded the blocking wait is short, and the exit code
      // stays -1.
      const bool killed = ::kill(-pid, SIGKILL) == 0 || ::kill(pid, SIGKILL) == 0;
      if (killed) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      } else {
        // The signal was refused, so waiting here could outlast the limit; a detached thread reaps
        // the child whenever it ends.
        std::thread([pid] {
          int ignored = 0;
          while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
          }
        }).detach();
      }
      return;
    }
    // poll skips a negative descriptor. Once the output has ended its slot must be -1, or the
    // hang-up would wake every round without waiting.
    pollfd fds[2] = {{reading ? out_fd : -1, POLLIN, 0}, {exit_fd.get(), POLLIN, 0}};
    const int timeout = exit_fd ? left_ms(until) : std::min(left_ms(until), 20);
    if (::poll(fds, 2, timeout) > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buf[4096];
      const ssize_t n = fs::read_some(out_fd, buf, sizeof buf);
      if (n > 0) {
        out.out.append(buf, static_cast<std::size_t>(n));
      } else {
        // The end of the output is not the end of the program, which may close the stream and go
        // on running, so the loop continues until the exit or the deadline.
        reading = false;
      }
    }
  }
}

std::expected<Output, std::string> run_with_input(const std::vector<std::string>& argv,
                                                  std::optional<std::string_view> input,
                                                  Limit limit) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  fs::UniqueFd read_end(pipe_fds[0]);
  fs::UniqueFd write_end(pipe_fds[1]);
  fs::UniqueFd null_in;
  if (input) {
    int in_fds[2];
    if (::pipe2(in_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    null_in = fs::UniqueFd(in_fds[0]);
    // Closed at the end of this block, before the spawn, so the program meets end of file right
    // after the input.
    fs::UniqueFd input_write(in_fds[1]);
    // Written whole before the program starts, while our read end keeps the pipe open: no
    // SIGPIPE can come of a program that ends without reading. Inputs beyond the pipe's buffer
    // are refused rather than left to block.
    if (input->size() > 4096) return std::unexpected(std::string("the input is too long"));
    if (!fs::write_all(input_write.get(), *input)) return std::unexpected(os_error_text(errno));
  } else {
    null_in = fs::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  Command command{argv, {}};
  // Only a limited run needs a group to kill. spawn returns after the steps have run, so the group
  // exists before read_and_wait can signal it.
  if (limit) command.add_child_step([] { return ::setpgid(0, 0) != 0 ? errno : 0; });
  const int out_fd = write_end.get();
  command.add_child_step([out_fd] { return ::dup2(out_fd, STDOUT_FILENO) < 0 ? errno : 0; });
  if (null_in) {
    const int in_fd = null_in.get();
    command.add_child_step([in_fd] { return ::dup2(in_fd, STDIN_FILENO) < 0 ? errno : 0; });
  }
  auto pid = spawn(command);
  // While this process holds a write end, the read below never sees end of file, even after the
  // child has gone.
  write_end.reset();
  null_in.reset();
  if (!pid) return std::unexpected(std::move(pid.error()));

  Output out;
  if (limit) {
    // The limit counts from here, after the spawn has succeeded.
    read_and_wait(*pid, read_end.get(), Clock::now() + *limit, out);
    return out;
  }
  char buf[4096];
  for (;;) {
    // Reading comes before waiting: a child with more output than the pipe holds would block on
    // its write and never end.
    const ssize_t n = fs::read_some(read_end.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.out.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.exit_code = exit_code_of(status);
  return out;
}

}  // namespace

}  // namespace orvane::platform::process
