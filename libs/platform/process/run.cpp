#include "platform/process/run.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/process/spawn.hpp"

namespace orvane::platform::process {

std::expected<Output, std::string> run(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  fs::UniqueFd read_end(pipe_fds[0]);
  fs::UniqueFd write_end(pipe_fds[1]);
  fs::UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  Command command{argv, {}};
  const int out_fd = write_end.get();
  command.add_child_step([out_fd] { return ::dup2(out_fd, STDOUT_FILENO) < 0 ? errno : 0; });
  if (null_in) {
    const int in_fd = null_in.get();
    command.add_child_step([in_fd] { return ::dup2(in_fd, STDIN_FILENO) < 0 ? errno : 0; });
  }
  auto pid = spawn(command);
  write_end.reset();
  if (!pid) return std::unexpected(std::move(pid.error()));

  Output out;
  char buf[4096];
  for (;;) {
    const ssize_t n = fs::read_some(read_end.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.out.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace orvane::platform::process
