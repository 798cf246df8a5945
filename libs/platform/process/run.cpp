#include "platform/process/run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_io.hpp"

extern char** environ;

namespace orvane::platform::process {

namespace {

// A child starts with default signal handling and nothing blocked, whatever the caller set.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

std::vector<char*> c_args(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_in.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_out.get(), STDERR_FILENO);
  SpawnAttributes attributes;
  auto args = c_args(argv);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attributes.attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  std::thread([pid] { wait_for(pid); }).detach();
  return static_cast<int>(pid);
}

std::expected<Output, std::string> run(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  fs::UniqueFd read_end(pipe_fds[0]);
  fs::UniqueFd write_end(pipe_fds[1]);
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  fs::UniqueFd null_in(devnull);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  if (null_in) posix_spawn_file_actions_adddup2(&actions, null_in.get(), STDIN_FILENO);
  SpawnAttributes attributes;
  auto args = c_args(argv);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attributes.attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (rc != 0) return std::unexpected(os_error_text(rc));

  Output out;
  char buf[4096];
  for (;;) {
    const ssize_t n = fs::read_some(read_end.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.out.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace orvane::platform::process
