#include "orvane-ipc/channel/client_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <optional>
#include <variant>

#include "orvane-ipc/channel/channel_client.hpp"
#include "orvane-ipc/channel/channel_stream.hpp"
#include "orvane-ipc/channel/frame.hpp"
#include "orvane-ipc/channel/http_lines.hpp"
#include "orvane-ipc/channel/line_reader.hpp"
#include "orvane-ipc/channel/rpc_codes.hpp"
#include "orvane-ipc/channel/rpc_message.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::ipc {

namespace {

constexpr std::string_view kLog = "orvane::ipc";
constexpr auto kDrainWait = std::chrono::milliseconds(500);
// The detail of the internal error that answers a request whose handler failed unexpectedly.
constexpr std::string_view kRequestFailed = "the launcher failed while answering this request";

using Clock = std::chrono::steady_clock;

bool is_json_object(std::string_view text) {
  if (!platform::text::is_valid_utf8(text)) return false;
  auto value = read_channel_json(text);
  return value && value->is_object();
}

// What each closing is called in a summary and in its own log line, in the order of the enum.
struct ClosingTexts {
  std::string_view summary;
  std::string_view message;
};
constexpr ClosingTexts kClosings[] = {
    {"sent no request in time", "ipc peer sent no request in time; closing the channel"},
    {"did not open with a request", "ipc peer did not open with a request; closing the channel"},
    {"sent an HTTP line", "ipc peer sent an HTTP line; closing the channel"},
};

const ClosingTexts& texts(GuardClosing why) {
  return kClosings[static_cast<std::size_t>(why)];
}

void report_closing(const ReaderGuard& guard, const ChannelClient& client, GuardClosing why) {
  if (!guard.closed) {
    platform::log::warn(kLog, texts(why).message, {{"client", client.id}});
    return;
  }
  platform::log::debug(kLog, texts(why).message, {{"client", client.id}});
  guard.closed(why);
}

// The answer to a frame whose handler failed: an internal error for its id (null when it has
// none that can be read), nothing for a notification, which is never answered.
std::optional<std::string> failure_reply(std::string_view text) {
  platform::json::Value id = nullptr;
  try {
    const FrameOutcome outcome = parse_frame(text);
    if (std::holds_alternative<FrameIgnore>(outcome)) return std::nullopt;
    if (const auto* request = std::get_if<FrameRequest>(&outcome)) id = request->id;
  } catch (...) {
  }
  return error_reply(std::move(id), kInternalError, kRequestFailed);
}

// One request's answer. Whatever its handler throws (memory running out included) ends that
// request with an internal error, never the reader's thread or the process.
std::optional<std::string> answer_guarded(const Dispatch& dispatch, ChannelClient& client,
                                          std::string_view text) {
  std::string error;
  try {
    return dispatch(client, text);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown exception";
  }
  platform::log::error(kLog, "ipc request failed with an exception",
                       {{"client", client.id}, {"error", std::string_view(error)}});
  return failure_reply(text);
}

void read_loop(ChannelClient& client, LineReader& lines, const Dispatch& dispatch,
               const ReaderGuard& guard) {
  std::string frame;
  for (bool first = true;; first = false) {
    if (first && guard.guarded) {
      const auto opening = read_opening_line(lines, guard.first_frame_limit);
      if (!opening) return report_closing(guard, client, opening.error());
      if (!*opening) return;
    }
    const auto got = lines.read_line(frame, kFrameLimit);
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
    if (guard.guarded && looks_like_http_line(text))
      return report_closing(guard, client, GuardClosing::http_line);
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
    auto reply = answer_guarded(dispatch, client, text);
    if (!reply) continue;
    if (auto sent = client.send_frame(*reply); !sent) {
      platform::log::debug(kLog, "ipc write failed; closing", {{"error", sent.error().message}});
      return;
    }
  }
}

}  // namespace

std::string_view closing_text(GuardClosing why) {
  return texts(why).summary;
}

std::expected<bool, GuardClosing> read_opening_line(LineReader& lines,
                                                    std::chrono::milliseconds first_frame_limit) {
  std::optional<Clock::time_point> deadline;
  if (first_frame_limit.count() > 0) deadline = Clock::now() + first_frame_limit;
  std::string frame;
  const auto got = lines.read_line(frame, kFrameLimit, deadline);
  if (got == LineReader::Result::timeout) return std::unexpected(GuardClosing::no_request_in_time);
  if (got != LineReader::Result::line) return false;
  // No request fills a whole frame without its newline: such a line is not one either.
  if (frame.size() == kFrameLimit && frame.back() != '\n')
    return std::unexpected(GuardClosing::not_a_request);
  std::string_view text(frame);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!is_json_object(text)) return std::unexpected(GuardClosing::not_a_request);
  lines.put_back(std::move(frame));
  return true;
}

void run_client_reader(SessionRegistry& registry, std::shared_ptr<ChannelClient> client,
                       std::shared_ptr<ChannelStream> reader, const Dispatch& dispatch,
                       ReaderGuard guard, LineReader* lines) {
  if (lines) {
    read_loop(*client, *lines, dispatch, guard);
  } else {
    LineReader own(*reader, client->peer ? client->peer->activity : nullptr);
    read_loop(*client, own, dispatch, guard);
  }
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
