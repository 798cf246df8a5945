#include "orvane-ipc/channel/line_reader.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "orvane-ipc/channel/channel_stream.hpp"

namespace orvane::ipc {

namespace {

// Waits until the stream has something to read (or has ended or failed) or the deadline has
// passed; false for the deadline.
bool wait_readable(ChannelStream& stream, LineReader::Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - LineReader::Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{stream.fd(), POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read that follows tells what went wrong
  }
}

}  // namespace

bool LineReader::fill(std::optional<Clock::time_point> deadline, ssize_t& got) {
  if (activity_) activity_->waiting.store(true);
  const bool ready = !deadline || wait_readable(stream_, *deadline);
  got = ready ? stream_.read_some(buffer_.data(), buffer_.size()) : 0;
  const int e = errno;
  if (activity_) {
    if (got > 0) activity_->last_input.store(Clock::now().time_since_epoch().count());
    activity_->waiting.store(false);
  }
  errno = e;
  return ready;
}

LineReader::Result LineReader::read_line(std::string& frame, std::size_t limit,
                                         std::optional<Clock::time_point> deadline) {
  frame.clear();
  if (put_back_) {
    frame = std::move(*put_back_);
    put_back_.reset();
    return Result::line;
  }
  while (frame.size() < limit) {
    if (pos_ == len_) {
      ssize_t n = 0;
      if (!fill(deadline, n)) return Result::timeout;
      if (n < 0) {
        error_ = errno;
        return frame.empty() ? Result::error : Result::line;
      }
      if (n == 0) return frame.empty() ? Result::end : Result::line;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    const std::size_t take = std::min(len_ - pos_, limit - frame.size());
    const char* start = buffer_.data() + pos_;
    const void* nl = std::memchr(start, '\n', take);
    const std::size_t count =
        nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : take;
    frame.append(start, count);
    pos_ += count;
    if (nl != nullptr) return Result::line;
  }
  return Result::line;
}

}  // namespace orvane::ipc
