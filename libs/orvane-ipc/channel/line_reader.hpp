#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane::ipc {

class ChannelStream;

// What a connection's reader is doing, for whoever picks an idle connection to close: whether
// it waits for bytes with nothing of the peer's left to handle (as a connection does from its
// accept until bytes come), and when bytes last came.
struct ReadActivity {
  using Clock = std::chrono::steady_clock;

  ReadActivity() : last_input(Clock::now().time_since_epoch().count()) {}
  std::atomic<bool> waiting{true};
  std::atomic<Clock::rep> last_input;

  Clock::time_point last_input_at() const {
    return Clock::time_point(Clock::duration(last_input.load()));
  }
};

// An 8 KiB buffer in front of a stream; bytes after a newline wait for the next line.
class LineReader {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Result { line, end, error, timeout };

  explicit LineReader(ChannelStream& stream, std::shared_ptr<ReadActivity> activity = nullptr)
      : stream_(stream), activity_(std::move(activity)) {}

  // Reads into `frame` up to and including the next newline, at most `limit` bytes; with a
  // deadline, gives up once it passes before the line is complete.
  Result read_line(std::string& frame, std::size_t limit,
                   std::optional<Clock::time_point> deadline = std::nullopt);
  // The next read_line gives this line (with its newline, when it had one) before anything
  // else.
  void put_back(std::string line) { put_back_ = std::move(line); }

  int error() const { return error_; }

 private:
  // Fills the empty buffer; false at the deadline.
  bool fill(std::optional<Clock::time_point> deadline, ssize_t& got);

  ChannelStream& stream_;
  std::shared_ptr<ReadActivity> activity_;
  std::optional<std::string> put_back_;
  std::array<char, 8192> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  int error_ = 0;
};

}  // namespace orvane::ipc
