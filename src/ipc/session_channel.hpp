#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "commands/call.hpp"
#include "orvane-ipc/endpoint/channel_endpoint.hpp"
#include "platform/fs/unique_fd.hpp"

struct sockaddr_in;

namespace orvane {
class AppHandle;
struct AppState;
}  // namespace orvane

namespace orvane::ipc {

// Listens on 127.0.0.1:23100 with the accept thread "orvane-ipc-accept"; ok when already
// listening.
std::expected<void, std::string> start_session_channel(AppHandle& app);
// Stops the accept thread and waits until its listening socket is shut; true when one ran.
bool stop_accept_thread(ChannelEndpoint& endpoint);
// Stops listening and ends every client's session ("access-revoked").
void close_session_channel(AppHandle& app);
// Identifies the program behind an accepted connection and attaches it as a client (granting it
// at once when it holds a grant or an always-allowed project); its id, or none when refused.
std::optional<std::uint64_t> attach_accepted_peer(AppHandle& app, AppState& state,
                                                  platform::fs::UniqueFd conn,
                                                  const sockaddr_in& remote);
void run_accept_loop(std::shared_ptr<ListeningSocket> listener, AppHandle& app);

// The commands get_session_channel () and set_session_channel (enabled).
void get_session_channel_command(commands::Call& call);
void set_session_channel_command(commands::Call& call);

}  // namespace orvane::ipc
