/*
 * Makes two pipes between the launcher and a child process and divides their ends.
 * create_channel_pipes writes the child's descriptor numbers into an argument, pass_child_fds
 * registers the step that lets those ends survive exec, and take_launcher_ends closes them here
 * and moves out the launcher's own. The child's ends must stay open until the spawn is done, since
 * both the argument and the step hold bare numbers.
 */
#include "orvane-ipc/channel/channel_pipes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/process/spawn.hpp"

namespace orvane::ipc {

namespace {

bool add_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// Runs in the forked child: only fcntl.
int make_inheritable(int fd) {
  // A negative descriptor counts as success, as there is nothing to pass on.
  if (fd < 0) return 0;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return errno;
  return 0;
}

}  // namespace

std::expected<ChannelPipes, std::error_code> create_channel_pipes() {
  int one[2];
  int two[2];
  if (::pipe2(one, O_CLOEXEC) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  // The first pair gets its owners before the second pipe2, so a failure there closes both
  // descriptors.
  ChannelPipes pipes;
  pipes.child_read = platform::fs::UniqueFd(one[0]);
  pipes.launcher_write = platform::fs::UniqueFd(one[1]);
  if (::pipe2(two, O_CLOEXEC) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  pipes.launcher_read = platform::fs::UniqueFd(two[0]);
  pipes.child_write = platform::fs::UniqueFd(two[1]);
  for (int fd : {pipes.launcher_write.get(), pipes.launcher_read.get(), pipes.child_read.get(),
                 pipes.child_write.get()}) {
    if (!add_cloexec(fd)) return std::unexpected(std::error_code(errno, std::system_category()));
  }
  pipes.argument =
      fmt::format("--orvane-launcher-ipc={},{}", pipes.child_read.get(), pipes.child_write.get());
  return pipes;
}

void pass_child_fds(const ChannelPipes& pipes, platform::process::Command& command) {
  const int read_fd = pipes.child_read.get();
  const int write_fd = pipes.child_write.get();
  command.add_child_step([read_fd, write_fd] {
    if (const int err = make_inheritable(read_fd); err != 0) return err;
    return make_inheritable(write_fd);
  });
}

void close_child_ends(ChannelPipes& pipes) {
  // While the launcher still holds a copy of the child's write end, its own reads get no end of
  // file when the child exits.
  pipes.child_read.reset();
  pipes.child_write.reset();
}

LauncherEnds take_launcher_ends(ChannelPipes&& pipes) {
  close_child_ends(pipes);
  pipes.argument.clear();
  return LauncherEnds{std::move(pipes.launcher_write), std::move(pipes.launcher_read)};
}

}  // namespace orvane::ipc
