#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {
struct AppState;
}

namespace orvane::ipc {

class ChannelClient;

// Answers one frame of a session-channel client: the reply text, or none. Frames that are not
// requests are answered by the frame rules; session/hello is served; every other method is
// answered as not found. A client whose session was ended is not served.
std::optional<std::string> dispatch_request(AppState& state, ChannelClient& client,
                                            std::string_view frame);

}  // namespace orvane::ipc
