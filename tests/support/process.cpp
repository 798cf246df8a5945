/*
 * Starts a program with piped output, collects both streams in one poll loop, and can ask it to
 * end when a condition or a time limit is met. run_process only turns its search text into such a
 * condition; run_process_until does the work. The result is filled from the wait status after both
 * pipes have closed. A separate check reads a process's state from /proc.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace orvane::testing {

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          const std::optional<std::string>& stop_after, std::chrono::milliseconds limit) {
  // With an empty stop function no signal is sent, and the limit plays no part.
  if (!stop_after) return run_process_until(argv, env, {}, limit);
  return run_process_until(
      argv, env, [&](const std::string& out) { return out.find(*stop_after) != std::string::npos; },
      limit);
}

ProcessResult run_process_until(const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& env,
                                const std::function<bool(const std::string& out)>& stop,
                                std::chrono::milliseconds limit,
                                const std::function<void()>& after_stop) {
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the started program; the dup2 copies on descriptors 1
  // and 2 do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // Pointers are taken only once env_text is complete, because growing the vector could move the
  // strings they point into.
  for (auto& e : env_text) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ProcessResult r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  bool stopped = false;
  bool reaped = false;
  int status = 0;
  std::chrono::steady_clock::time_point stopped_at;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (open > 0) {
    // Tested on the whole output so far, so a text split over two reads is still found. The signal
    // goes out once; the loop then keeps draining until both pipes close.
    if (stop && !stopped && (stop(r.out) || std::chrono::steady_clock::now() > deadline)) {
      ::kill(pid, SIGTERM);
      stopped = true;
      stopped_at = std::chrono::steady_clock::now();
      if (after_stop) after_stop();
    }
    // Its end, as soon as it comes: what it started may hold its output open for longer.
    if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      if (stopped) {
        r.stop_to_exit = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - stopped_at);
      }
    }
    // The 100 ms timeout brings the loop back to the stop and exit checks even when the program is
    // silent.
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so a closed stream drops out while the other is still
        // read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Both streams can close before the exit was seen; then this waits for it, retrying when a
  // signal interrupts the wait.
  if (!reaped) {
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (stopped) {
      r.stop_to_exit = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - stopped_at);
    }
  }
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

bool process_running(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The name in parentheses may itself hold spaces or parentheses, so the last one counts: in "12
  // (a) b) S 1" it is at index 8 and the state, S, at 10.
  const auto end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

}  // namespace orvane::testing
