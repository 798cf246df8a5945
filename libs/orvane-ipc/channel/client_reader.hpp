#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ipc {

class ChannelClient;
class ChannelStream;
class SessionRegistry;

// Answers one frame of a client (UTF-8, not blank, without its newline): the reply text, or
// none when nothing is to be written back.
using Dispatch =
    std::function<std::optional<std::string>(ChannelClient& client, std::string_view frame)>;

// The reader thread's body: cuts the stream into lines of at most 65536 bytes with the newline,
// answers invalid UTF-8 and overlong lines itself, hands every other non-blank line to
// `dispatch` and queues its reply. Stops at end of stream, on a read error, an overlong line, a
// reply that cannot be queued, or a frame arriving after the client's channel was ended; then
// removes the client from the registry. A TCP peer's connection is shut down once its queued
// replies are written (or after half a second), so its writer ends too.
void run_client_reader(SessionRegistry& registry, std::shared_ptr<ChannelClient> client,
                       std::shared_ptr<ChannelStream> reader, const Dispatch& dispatch);

}  // namespace orvane::ipc
