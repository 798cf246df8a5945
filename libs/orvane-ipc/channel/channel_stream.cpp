#include "orvane-ipc/channel/channel_stream.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace orvane::ipc {

namespace {

// A write to a pipe whose reader has gone raises SIGPIPE for the writing thread. The writer
// thread keeps SIGPIPE blocked (block_sigpipe_for_this_thread), so the write fails with EPIPE
// instead, and the pending signal is taken off the thread here.
ssize_t write_pipe(int fd, const char* data, std::size_t size) {
  const ssize_t n = ::write(fd, data, size);
  const int err = errno;
  if (n < 0 && err == EPIPE) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    if (sigismember(&blocked, SIGPIPE) == 1) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
  }
  errno = err;
  return n;
}

}  // namespace

void block_sigpipe_for_this_thread() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
}

std::shared_ptr<ChannelStream> ChannelStream::socket(platform::fs::UniqueFd fd) {
  return std::make_shared<ChannelStream>(Kind::socket, std::move(fd));
}

std::shared_ptr<ChannelStream> ChannelStream::pipe(platform::fs::UniqueFd fd) {
  return std::make_shared<ChannelStream>(Kind::pipe, std::move(fd));
}

ssize_t ChannelStream::read_some(char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool ChannelStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = kind_ == Kind::socket
                          ? ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL)
                          : write_pipe(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ChannelStream::shutdown() {
  if (kind_ == Kind::socket) ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace orvane::ipc
