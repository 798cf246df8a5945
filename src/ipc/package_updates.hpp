#pragma once

#include <memory>

namespace orvane {
struct AppState;
}

namespace orvane::ipc {

class ChannelClient;

// Tells one editor about the package updates of its project (kiv/updatesAvailable), when the
// package manager reports any; anything in the way ends it silently.
void notify_peers_updates(AppState& state, const std::shared_ptr<ChannelClient>& client);
// The same for every attached TCP client, one after another. The package manager calls it after
// refreshing its listings.
void broadcast_package_updates(AppState& state);
// Runs notify_peers_updates for a newly attached TCP client on a thread of its own.
void notify_attached_peer(AppState& state, std::shared_ptr<ChannelClient> client);

}  // namespace orvane::ipc
