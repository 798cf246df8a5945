#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ipc {

class ChannelClient;
class ChannelStream;
class LineReader;
class SessionRegistry;

// Answers one frame of a client (UTF-8, not blank, without its newline): the reply text, or
// none when nothing is to be written back.
using Dispatch =
    std::function<std::optional<std::string>(ChannelClient& client, std::string_view frame)>;

// Why a guarded reader closed a channel unanswered.
enum class GuardClosing { no_request_in_time, not_a_request, http_line };
// "sent no request in time", "did not open with a request", "sent an HTTP line".
std::string_view closing_text(GuardClosing why);

// How a connection that anyone on this desktop can open is read: a web page reaches the loopback
// listener as well as a game or an editor does, with an HTTP request whose body it chose. With
// `guarded` on, a first line that is not a JSON object, or any line that reads as an HTTP
// request line or header, closes the channel at once without an answer, and so does a first
// line that has not come in within `first_frame_limit`. A real peer opens with a request and
// never sends such lines, so it sees no difference. `closed` is told of each such closing;
// without it the closing is logged.
struct ReaderGuard {
  bool guarded = false;
  std::chrono::milliseconds first_frame_limit{0};
  std::function<void(GuardClosing why)> closed = {};
};

// The opening line of a guarded connection, read and checked as the reader checks it, before
// anything is known of the peer: true when it passes (it is put back for the reader), false
// when the stream ended or failed before a line came, else why the connection is to be closed.
std::expected<bool, GuardClosing> read_opening_line(LineReader& lines,
                                                    std::chrono::milliseconds first_frame_limit);

// The reader thread's body: cuts the stream into lines of at most 65536 bytes with the newline,
// answers invalid UTF-8 and overlong lines itself, hands every other non-blank line to
// `dispatch` and queues its reply. A `dispatch` that throws is logged and its request answered
// with an internal error (-32603); reading goes on. Stops at end of stream, on a read error, an
// overlong line, a reply that cannot be queued, a frame arriving after the client's channel was
// ended, or a line that `guard` refuses; then removes the client from the registry. A TCP
// peer's connection is shut down once its queued replies are written (or after half a second),
// so its writer ends too. `lines`, when given, reads the stream (it may hold bytes already read
// from it).
void run_client_reader(SessionRegistry& registry, std::shared_ptr<ChannelClient> client,
                       std::shared_ptr<ChannelStream> reader, const Dispatch& dispatch,
                       ReaderGuard guard = {}, LineReader* lines = nullptr);

}  // namespace orvane::ipc
