#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace orvane {
struct AppState;
class AppHandle;
}  // namespace orvane
namespace orvane::commands {
class Call;
}

namespace orvane::kiv {

// Fetches the listing of every configured repository and of every repository a listed project
// names (the cached copy standing in for one that fails), and gives how many came fresh from
// their repository.
std::expected<std::size_t, std::string> refresh_all_listings(
    const std::shared_ptr<AppState>& state);

// The session channel's step that tells attached editors of their project's updates, awaited
// after every refresh. The channel sets it where it can find a peer's project; until it does,
// no peer is told.
using UpdateBroadcast = std::function<void(AppHandle& app)>;
void set_update_broadcast(UpdateBroadcast broadcast);
void broadcast_updates(AppHandle& app);

struct RefreshDelays {
  std::chrono::milliseconds first{std::chrono::seconds(20)};
  // Counted from the end of the previous refresh.
  std::chrono::milliseconds between{std::chrono::seconds(1800)};
};

// The background refresh for the life of the process: a refresh, the broadcast and the
// kiv-refreshed event, first after `delays.first`, then `delays.between` after each one ends.
void refresh_kiv_listings(AppHandle& app, RefreshDelays delays = {});

void kiv_refresh_command(commands::Call& call);

}  // namespace orvane::kiv
