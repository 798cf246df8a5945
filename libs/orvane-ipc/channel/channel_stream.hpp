#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/fs/unique_fd.hpp"

namespace orvane::ipc {

// One side of a client's byte stream: a loopback TCP connection (read and written through the
// same stream) or one end of a pipe. Shared by the reader, the writer and a TCP client's shutdown
// handle; the descriptor closes when the last of them lets go.
class ChannelStream {
 public:
  enum class Kind { socket, pipe };

  static std::shared_ptr<ChannelStream> socket(platform::fs::UniqueFd fd);
  static std::shared_ptr<ChannelStream> pipe(platform::fs::UniqueFd fd);

  ChannelStream(Kind kind, platform::fs::UniqueFd fd) : kind_(kind), fd_(std::move(fd)) {}

  // Bytes read (0 at end of stream), or -1 with errno set; interruptions are retried.
  ssize_t read_some(char* data, std::size_t size);
  // Writes every byte; false with errno set. A gone peer gives EPIPE: sockets are written with
  // MSG_NOSIGNAL, pipes from a thread that blocks SIGPIPE.
  bool write_all(std::string_view bytes);
  // Shuts a socket down in both directions: a blocked read returns 0 and a blocked write fails.
  // Nothing for a pipe.
  void shutdown();

  Kind kind() const { return kind_; }
  int fd() const { return fd_.get(); }

 private:
  Kind kind_;
  platform::fs::UniqueFd fd_;
};

// Blocks SIGPIPE for the calling thread, so that a pipe write to a gone reader fails with EPIPE
// rather than raising the signal; the writer threads call it first.
void block_sigpipe_for_this_thread();

}  // namespace orvane::ipc
