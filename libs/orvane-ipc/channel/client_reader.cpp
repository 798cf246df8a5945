#include "orvane-ipc/channel/client_reader.hpp"

#include <poll.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "orvane-ipc/channel/channel_client.hpp"
#include "orvane-ipc/channel/channel_stream.hpp"
#include "orvane-ipc/channel/frame.hpp"
#include "orvane-ipc/channel/http_lines.hpp"
#include "orvane-ipc/channel/rpc_codes.hpp"
#include "orvane-ipc/channel/rpc_message.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::ipc {

namespace {

constexpr std::string_view kLog = "orvane::ipc";
constexpr std::size_t kReadBuffer = 8192;
constexpr auto kDrainWait = std::chrono::milliseconds(500);

using Clock = std::chrono::steady_clock;

// Waits until the stream has something to read (or has ended or failed) or the deadline has
// passed; false for the deadline.
bool wait_readable(ChannelStream& stream, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{stream.fd(), POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read that follows tells what went wrong
  }
}

// An 8 KiB buffer in front of the stream; bytes after a newline wait for the next frame.
class LineReader {
 public:
  explicit LineReader(ChannelStream& stream) : stream_(stream) {}

  enum class Result { line, end, error, timeout };

  // Reads into `frame` up to and including the next newline, at most `limit` bytes; with a
  // deadline, gives up once it passes before the line is complete.
  Result read_line(std::string& frame, std::size_t limit,
                   std::optional<Clock::time_point> deadline = std::nullopt) {
    frame.clear();
    while (frame.size() < limit) {
      if (pos_ == len_) {
        if (deadline && !wait_readable(stream_, *deadline)) return Result::timeout;
        const ssize_t n = stream_.read_some(buffer_.data(), buffer_.size());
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

  int error() const { return error_; }

 private:
  ChannelStream& stream_;
  std::array<char, kReadBuffer> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  int error_ = 0;
};

bool is_json_object(std::string_view text) {
  if (!platform::text::is_valid_utf8(text)) return false;
  auto value = read_channel_json(text);
  return value && value->is_object();
}

// Whether the guard lets this line through; a line it refuses is logged.
bool guard_passes(const ReaderGuard& guard, const ChannelClient& client, std::string_view text,
                  bool first) {
  if (!guard.guarded) return true;
  if (first && !is_json_object(text)) {
    platform::log::warn(kLog, "ipc peer did not open with a request; closing the channel",
                        {{"client", client.id}});
    return false;
  }
  if (looks_like_http_line(text)) {
    platform::log::warn(kLog, "ipc peer sent an HTTP line; closing the channel",
                        {{"client", client.id}});
    return false;
  }
  return true;
}

void read_loop(ChannelClient& client, ChannelStream& stream, const Dispatch& dispatch,
               const ReaderGuard& guard) {
  LineReader lines(stream);
  std::string frame;
  std::optional<Clock::time_point> first_deadline;
  if (guard.guarded && guard.first_frame_limit.count() > 0)
    first_deadline = Clock::now() + guard.first_frame_limit;
  for (bool first = true;; first = false) {
    const auto got = lines.read_line(frame, kFrameLimit, first ? first_deadline : std::nullopt);
    if (got == LineReader::Result::timeout) {
      platform::log::warn(kLog, "ipc peer sent no request in time; closing the channel",
                          {{"client", client.id}});
      return;
    }
    if (got == LineReader::Result::error) {
      platform::log::debug(kLog, "ipc read ended",
                           {{"error", std::string_view(std::strerror(lines.error()))}});
      return;
    }
    if (got == LineReader::Result::end) return;
    if (frame.size() == kFrameLimit && frame.back() != '\n') {
      platform::log::warn(kLog, "ipc frame exceeded the size cap; closing the channel");
      static_cast<void>(client.send_frame(invalid_request_reply(
          nullptr, fmt::format("frame exceeds the {} byte limit", kFrameLimit))));
      return;
    }
    std::string_view text(frame);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!guard_passes(guard, client, text, first)) return;
    if (!platform::text::is_valid_utf8(text)) {
      platform::log::debug(kLog, "ipc frame was not utf-8");
      if (!client.send_frame(error_reply(nullptr, kParseError, "invalid utf-8"))) return;
      continue;
    }
    if (platform::text::trim(text).empty()) continue;
    if (client.ended()) {
      platform::log::debug(kLog, "ipc frame after the session ended; closing",
                           {{"client", client.id}});
      return;
    }
    auto reply = dispatch(client, text);
    if (!reply) continue;
    if (auto sent = client.send_frame(*reply); !sent) {
      platform::log::debug(kLog, "ipc write failed; closing", {{"error", sent.error().message}});
      return;
    }
  }
}

}  // namespace

void run_client_reader(SessionRegistry& registry, std::shared_ptr<ChannelClient> client,
                       std::shared_ptr<ChannelStream> reader, const Dispatch& dispatch,
                       ReaderGuard guard) {
  read_loop(*client, *reader, dispatch, guard);
  platform::log::info(kLog, "ipc channel closed", {{"client", client->label}});
  reader.reset();
  registry.remove_client(client->id);
  if (client->has_peer()) {
    // The replies already queued still go out (a peer may close its sending side after its
    // last request); then the connection is shut down so the writer cannot stay blocked on a
    // peer that reads nothing.
    client->progress->wait_drained(std::chrono::steady_clock::now() + kDrainWait);
    client->end_channel();
  }
}

}  // namespace orvane::ipc
