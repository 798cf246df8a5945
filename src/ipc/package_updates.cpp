/*
 * Tells TCP peers about package updates for their project without being asked. One function checks
 * a single peer and sends the notice; it is reached from a broadcast over the registered clients,
 * or from a thread of its own when a peer attaches. Nobody waits for an answer, so a missing path,
 * source or report simply ends the check.
 */
#include "ipc/package_updates.hpp"

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "ipc/deadline.hpp"
#include "ipc/project_query.hpp"
#include "orvane-ipc/channel/channel_client.hpp"
#include "orvane-ipc/channel/named_thread.hpp"
#include "orvane-ipc/channel/protocol.hpp"
#include "orvane-ipc/channel/rpc_message.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "platform/json/key_order.hpp"
#include "platform/log/log.hpp"

namespace orvane::ipc {

namespace json = platform::json;

void notify_peers_updates(AppState& state, const std::shared_ptr<ChannelClient>& client) {
  const bool dev_mode = state.settings.lock()->dev_mode;
  auto path = peer_project_path(*client, dev_mode);
  if (!path) return;
  auto source = state.channel_services.package_reports();
  if (!source) return;
  auto shared = state.app.managed().try_get<AppState>();
  if (!shared) return;
  // The work owns its state, source and path, because it may still be running after the deadline
  // has passed.
  auto report = block_on_with_deadline(state.channel_services.deadline,
                                       [shared, source, p = *path] { return source(*shared, p); });
  if (!report || !*report) return;
  const json::Value* updates = (*report)->find("updates");
  const json::Value* project = (*report)->find("projectPath");
  // A report with no updates, or one whose "updates" is not an array, sends nothing.
  if (updates == nullptr || !updates->is_array() || updates->size() == 0) return;
  Notification n{std::string(kNotifyUpdatesAvailable), json::Value::object()};
  // The report's own path is preferred; the path that was asked about fills in when the report has
  // none.
  n.params.set("projectPath", project != nullptr ? *project : json::Value(*path));
  n.params.set("updates", *updates);
  n.params = json::in_key_order(std::move(n.params));
  // Sent by id through the registry, since the client may have gone while the report was being
  // made.
  if (state.session_registry->notify_client(client->id, n)) {
    platform::log::info(
        "orvane::ipc", "told a peer about package updates",
        {{"client", client->id}, {"count", static_cast<unsigned long long>(updates->size())}});
  }
}

void broadcast_package_updates(AppState& state) {
  // Peers are served one after another: with a 35 s deadline, three slow ones can hold the caller
  // for 105 s.
  for (const auto& client : state.session_registry->list_clients()) {
    if (client->has_peer()) notify_peers_updates(state, client);
  }
}

void notify_attached_peer(AppState& state, std::shared_ptr<ChannelClient> client) {
  // Checked before the thread is made, so that attaching without a report source costs no thread.
  if (!client->has_peer() || !state.channel_services.package_reports()) return;
  auto shared = state.app.managed().try_get<AppState>();
  if (!shared) return;
  std::string name = fmt::format("orvane-ipc-u{}", client->id);
  static_cast<void>(start_named_thread(std::move(name), [shared, client = std::move(client)] {
    notify_peers_updates(*shared, client);
  }));
}

}  // namespace orvane::ipc
