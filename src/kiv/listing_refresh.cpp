/*
 * Refreshes the package listings, on a timer and on command. Both ways go through
 * refresh_all_listings, which loads new state, gathers the repositories named by the listed
 * projects and has them collected along with the configured ones. broadcast_updates then runs the
 * callback kept in a process-wide slot. The timer sustains itself, as each cycle schedules the
 * next.
 */
#include "kiv/listing_refresh.hpp"

#include <mutex>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "commands/call.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/repo/collect_listings.hpp"
#include "kiv/kiv_state.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::kiv {

namespace {

constexpr std::string_view kLog = "orvane::kiv";

struct BroadcastSlot {
  std::mutex mutex;
  UpdateBroadcast broadcast;
};
BroadcastSlot& broadcast_slot() {
  static BroadcastSlot slot;
  return slot;
}

// The broadcast and the event go out after a failed refresh too. Without an AppState the work is
// skipped, but the next cycle is still scheduled.
void refresh_cycle(AppHandle& app, RefreshDelays delays) {
  if (auto state = app.managed().try_get<AppState>()) {
    if (auto fetched = refresh_all_listings(state)) {
      platform::log::info(kLog, "kiv listings refreshed",
                          {{"fetched", static_cast<std::uint64_t>(*fetched)}});
    } else {
      platform::log::warn(kLog, "kiv listing refresh failed", {{"error", fetched.error()}});
    }
    broadcast_updates(app);
    static_cast<void>(app.emit("kiv-refreshed", platform::json::Value()));
  }
  app.runtime().after(delays.between, [&app, delays] { refresh_cycle(app, delays); });
}

}  // namespace

std::expected<std::size_t, std::string> refresh_all_listings(
    const std::shared_ptr<AppState>& state) {
  auto loaded = load_kiv_state(state, nullptr, false);
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<std::string> extra;
  for (const auto& path : loaded->prefs.projects) {
    auto project = ::kiv::open_unity_project(path);
    // A project that cannot be opened, or whose manifest cannot be read, is passed over so that it
    // does not stop the others.
    if (!project) continue;
    auto manifest = ::kiv::load_project_manifest(*project);
    if (!manifest) continue;
    extra.insert(extra.end(), manifest->repositories.begin(), manifest->repositories.end());
  }
  const auto collected = ::kiv::collect_listings(loaded->context, extra);
  for (const auto& w : collected.warnings)
    platform::log::debug(kLog, "kiv listing refresh", {{"warning", w}});
  std::size_t fetched = 0;
  // Three listings with one from the cache give 2.
  for (const auto& l : collected.listings) fetched += l.from_cache ? 0 : 1;
  return fetched;
}

void set_update_broadcast(UpdateBroadcast broadcast) {
  auto& slot = broadcast_slot();
  std::lock_guard lock(slot.mutex);
  slot.broadcast = std::move(broadcast);
}

void broadcast_updates(AppHandle& app) {
  // Copied under the lock and called after it is released, so a slow callback does not block
  // set_update_broadcast and one that calls it does not deadlock.
  UpdateBroadcast broadcast;
  {
    auto& slot = broadcast_slot();
    std::lock_guard lock(slot.mutex);
    broadcast = slot.broadcast;
  }
  if (broadcast) broadcast(app);
}

void refresh_kiv_listings(AppHandle& app, RefreshDelays delays) {
  // `app` is captured by reference, so it must outlive the pending timers.
  app.runtime().after(delays.first, [&app, delays] { refresh_cycle(app, delays); });
}

void kiv_refresh_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto fetched = refresh_all_listings(state);
  // Unlike in the timer's cycle, a failure ends here without a broadcast.
  if (!fetched) return call.fail(fetched.error());
  broadcast_updates(call.app());
  call.ok(static_cast<std::uint64_t>(*fetched));
}

}  // namespace orvane::kiv
