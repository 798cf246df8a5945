#include "ipc/dispatch_request.hpp"

#include <variant>

#include "app/app_state.hpp"
#include "orvane-ipc/channel/channel_client.hpp"
#include "orvane-ipc/channel/frame.hpp"
#include "orvane-ipc/channel/hello.hpp"
#include "orvane-ipc/channel/protocol.hpp"

namespace orvane::ipc {

std::optional<std::string> dispatch_request(AppState& /*state*/, ChannelClient& client,
                                            std::string_view frame) {
  if (client.ended()) return std::nullopt;
  auto outcome = parse_frame(frame);
  if (std::holds_alternative<FrameIgnore>(outcome)) return std::nullopt;
  if (auto* reply = std::get_if<FrameReply>(&outcome)) return std::move(reply->text);
  auto& request = std::get<FrameRequest>(outcome);
  if (request.method == kMethodHello) return handle_hello(request.id, request.params);
  return reply_method_not_found(request.id, request.method);
}

}  // namespace orvane::ipc
