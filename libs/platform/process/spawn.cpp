/*
 * Starts a program with fork and exec, and tells the caller whether the exec itself succeeded.
 * spawn resolves the path and builds the argument and environment arrays first, since the child
 * may not allocate; the child then resets its signals, runs the steps in order, changes folder and
 * execs. A failure on that way comes back as an errno value through a close-on-exec pipe. On
 * success the caller owns the pid and has to reap it, for which kill_group_and_reap is one way.
 */
#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_io.hpp"

extern char** environ;

namespace orvane::platform::process {

namespace {

// The program's path: as given when it names a folder, else the first executable of that name
// on the search path.
std::expected<std::string, int> resolve_program(const std::string& name) {
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    // An empty entry means the current folder: "/bin::/opt" tries "/bin", "." and "/opt". Without
    // a further colon the rest of the text is the last entry.
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(ENOENT);
}

// _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
// run or be flushed twice.
[[noreturn]] void child_fail(int report_fd, int err) {
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  static_cast<void>(ignored);
  ::_exit(127);
}

}  // namespace

std::expected<pid_t, std::string> spawn(const Command& command) {
  if (command.argv.empty()) return std::unexpected(std::string("no program"));
  auto program = resolve_program(command.argv[0]);
  if (!program) return std::unexpected(os_error_text(program.error()));

  std::vector<char*> args;
  args.reserve(command.argv.size() + 1);
  for (const auto& a : command.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The environment is built before the fork: the child may not allocate.
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  char** child_env = environ;
  if (!command.env.empty()) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const auto name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& [key, value] : command.env) replaced = replaced || key == name;
      if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [key, value] : command.env) {
      // Drops an earlier entry of the same name, so the later one wins. The check for '=' keeps
      // longer names apart: key "A" removes "A=1" but not "AB=1".
      std::erase_if(env_text, [&](const std::string& t) {
        return t.size() > key.size() && t.compare(0, key.size(), key) == 0 && t[key.size()] == '=';
      });
      env_text.push_back(key + "=" + value);
    }
    // Pointers are taken only now that env_text is complete, as its growth could move the strings.
    for (auto& t : env_text) envp.push_back(t.data());
    envp.push_back(nullptr);
    child_env = envp.data();
  }

  // The child reports a failed step or exec through this pipe; exec closes it on success.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  fs::UniqueFd report_read(report[0]);
  fs::UniqueFd report_write(report[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(os_error_text(errno));
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Whatever the process opened without close-on-exec stays out of the child.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // The steps run after the close_range call, so a descriptor they make inheritable is not
    // marked close-on-exec again.
    for (const auto& step : command.child_steps) {
      if (const int err = step(); err != 0) child_fail(report[1], err);
    }
    if (command.working_dir && ::chdir(command.working_dir->c_str()) != 0)
      child_fail(report[1], errno);
    ::execve(program->c_str(), args.data(), child_env);
    // Reached only when execve has failed, since on success it does not return.
    child_fail(report[1], errno);
  }
  // The parent's write end must go first, or the read below would wait forever after a successful
  // exec.
  report_write.reset();
  int err = 0;
  const ssize_t n = fs::read_some(report_read.get(), reinterpret_cast<char*>(&err), sizeof err);
  // A whole int is the errno of a failure; end of file without one means the exec closed the pipe.
  // The failed child is reaped here, as the caller gets no pid.
  if (n == static_cast<ssize_t>(sizeof err)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(os_error_text(err));
  }
  return pid;
}

// Call it before the child is reaped: until then the system cannot give its pid to another
// process.
void kill_group_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace orvane::platform::process
