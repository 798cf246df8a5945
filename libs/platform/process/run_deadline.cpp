#include "platform/process/run_deadline.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/fs/file_io.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/process/spawn.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::platform::process {

namespace {

using fs::UniqueFd;

// Reads the pipe to its end on a thread of its own. The thread owns the descriptor, so a caller
// that gives up can leave it behind: it ends once every writer of the pipe is gone.
std::future<std::string> start_reader(UniqueFd fd) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto result = done->get_future();
  std::thread([done, fd = std::move(fd)] {
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = fs::read_some(fd.get(), buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    if (!text::is_valid_utf8(text)) text.clear();
    done->set_value(std::move(text));
  }).detach();
  return result;
}

std::string take(std::future<std::string>& f) {
  try {
    return f.get();
  } catch (...) {
    return {};
  }
}

}  // namespace

std::optional<std::string> run_command_with_deadline(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::milliseconds deadline) {
  int out_fds[2];
  int err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd out_read(out_fds[0]);
  UniqueFd out_write(out_fds[1]);
  if (::pipe2(err_fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd err_read(err_fds[0]);
  UniqueFd err_write(err_fds[1]);
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in) return std::nullopt;

  Command command;
  command.argv.push_back(program);
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  const int in_fd = null_in.get();
  const int out_fd = out_write.get();
  const int err_fd = err_write.get();
  command.add_child_step([in_fd, out_fd, err_fd] {
    if (::setpgid(0, 0) != 0) return errno;
    if (::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(err_fd, STDERR_FILENO) < 0)
      return errno;
    return 0;
  });
  auto pid = spawn(command);
  out_write.reset();
  err_write.reset();
  null_in.reset();
  if (!pid) return std::nullopt;

  std::future<std::string> out_text;
  std::future<std::string> err_text;
  try {
    out_text = start_reader(std::move(out_read));
    err_text = start_reader(std::move(err_read));
  } catch (const std::system_error&) {
    // No thread to read with: the child is stopped rather than left writing into a full pipe.
    kill_group_and_reap(*pid);
    return std::nullopt;
  }

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(*pid, &status, WNOHANG);
    if (got == *pid) break;
    if (got < 0 && errno != EINTR) {
      kill_group_and_reap(*pid);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() - start >= deadline) {
      kill_group_and_reap(*pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A grandchild that kept the streams open must not hold the caller past the deadline either.
  const auto until = start + deadline;
  if (out_text.wait_until(until) != std::future_status::ready ||
      err_text.wait_until(until) != std::future_status::ready) {
    ::kill(-*pid, SIGKILL);
    return std::nullopt;
  }
  std::string text = take(out_text);
  text += take(err_text);
  return text;
}

}  // namespace orvane::platform::process
