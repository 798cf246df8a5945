/*
 * Keeps the table of attached clients and pairs each with a thread that writes its queued frames
 * to its stream. Senders only queue a frame; run_client_writer pops it, writes it and counts it in
 * the client's WriteProgress, which is what a closing client waits on. The mutex guards the client
 * map alone, so operations on several clients first copy the matching pointers under the lock and
 * then act on that snapshot. A client that attaches after the snapshot is not touched by the
 * operation.
 */
#include "orvane-ipc/channel/session_registry.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "orvane-ipc/channel/channel_stream.hpp"
#include "orvane-ipc/channel/named_thread.hpp"
#include "orvane-ipc/channel/protocol.hpp"
#include "orvane-ipc/channel/rpc_message.hpp"
#include "platform/json/value.hpp"
#include "platform/log/log.hpp"

namespace orvane::ipc {

namespace json = platform::json;

namespace {

constexpr std::string_view kLog = "orvane::ipc";
// The limit is for each client, and clients are drained one after another: three stuck writers can
// hold the caller for about 1.5 seconds.
constexpr auto kDrainWait = std::chrono::milliseconds(500);

std::optional<std::string> session_ended_frame(std::string_view reason) {
  Notification n{std::string(kNotifySessionEnded), json::Value::object()};
  n.params.set("reason", reason);
  auto text = serialize_notification(n);
  if (!text) {
    platform::log::warn(kLog, "failed to serialise ipc notification", {{"error", text.error()}});
    return std::nullopt;
  }
  return std::move(*text);
}

}  // namespace

std::shared_ptr<SessionRegistry> new_session_registry() {
  return std::make_shared<SessionRegistry>();
}

void run_client_writer(std::shared_ptr<FrameQueue> queue, std::shared_ptr<ChannelStream> writer,
                       std::shared_ptr<WriteProgress> progress, std::uint64_t id) {
  // Must come before the first write: a write to a closed peer then fails with EPIPE instead of
  // raising a signal that would end the process.
  block_sigpipe_for_this_thread();
  while (auto frame = queue->pop()) {
    const bool ok = writer->write_all(*frame);
    // Saved at once, because the locking and notifying in add_finished may change errno before it
    // is logged.
    const int err = errno;
    // A failed write counts as finished too; a waiter needs to know that the writer is done with
    // the frame, not that the peer got it.
    progress->add_finished();
    if (!ok) {
      platform::log::debug(kLog, "ipc write failed; writer stopping",
                           {{"client", id}, {"error", std::string_view(std::strerror(err))}});
      break;
    }
  }
  // The queue is shut to new frames before finish evens out the counts. In the other order, a
  // frame queued in between could keep a waiter there until its deadline.
  queue->drop_receiver();
  progress->finish();
  platform::log::debug(kLog, "ipc writer thread ended", {{"client", id}});
  writer.reset();
}

SessionRegistry::ClientPtr SessionRegistry::start_client_writer(
    std::string label, std::optional<PeerPart> peer, std::shared_ptr<ChannelStream> writer) {
  // The atomic counter gives concurrent callers different ids without taking the registry lock.
  const std::uint64_t id = next_id_.fetch_add(1);
  auto queue = std::make_shared<FrameQueue>();
  auto progress = std::make_shared<WriteProgress>();
  auto started = start_named_thread(fmt::format("orvane-ipc-w{}", id),
                                    [queue, writer = std::move(writer), progress, id]() mutable {
                                      run_client_writer(std::move(queue), std::move(writer),
                                                        std::move(progress), id);
                                    });
  if (!started) {
    platform::log::warn(kLog,
                        "failed to start ipc writer; the client will be dropped on its first frame",
                        {{"error", started.error()}});
    // Without a thread nothing would ever pop, so the receiving side is dropped here and the first
    // send fails, which removes the client. The client is still registered and returned, never
    // null.
    queue->drop_receiver();
  }
  auto client = std::make_shared<ChannelClient>(id, std::move(label), std::move(peer),
                                                std::move(queue), std::move(progress));
  std::lock_guard lock(mutex_);
  // From here on lookups and broadcasts can reach the client, with its queue and progress already
  // in place.
  clients_.emplace(id, client);
  return client;
}

bool SessionRegistry::send_or_drop_client(const ClientPtr& client, std::string_view frame) {
  auto sent = client->send_frame(frame);
  if (sent) return true;
  platform::log::debug(kLog, "ipc client closed its end during notify; dropping it",
                       {{"client", client->id}, {"error", sent.error().message}});
  remove_client(client->id);
  // A peer that does not drain its channel keeps the writer stuck in a write; ending the channel
  // shuts its connection down so that both threads end and the descriptors close.
  client->end_channel();
  return false;
}

// The returned pointer keeps the client alive after the lock is released, even if another thread
// removes it from the map meanwhile.
SessionRegistry::ClientPtr SessionRegistry::find_client(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second;
}

bool SessionRegistry::notify_client(std::uint64_t id, const Notification& notification) {
  auto client = find_client(id);
  if (!client) return false;
  auto text = serialize_notification(notification);
  // A notification that cannot be written is the sender's problem, so the client stays attached;
  // only a failed send drops it.
  if (!text) {
    platform::log::warn(kLog, "failed to serialise ipc notification", {{"error", text.error()}});
    return false;
  }
  return send_or_drop_client(client, *text);
}

bool SessionRegistry::push_credential(std::uint64_t id, std::string_view credential,
                                      std::uint64_t expires_at) {
  auto client = find_client(id);
  if (!client) {
    platform::log::debug(kLog, "no such client to push a credential to", {{"client", id}});
    return false;
  }
  // Clients without a peer part skip the grant check; one with a peer part must hold a grant at
  // this moment.
  if (client->has_peer()) {
    if (!client->granted.load()) {
      platform::log::debug(kLog, "not pushing a credential to a peer without a grant",
                           {{"client", id}});
      return false;
    }
    // exchange returns the previous value, so the warning appears on the first push to this client
    // and not on later ones.
    if (!client->push_logged.exchange(true)) {
      const auto& process = client->peer->process;
      platform::log::warn(kLog, "pushing a live credential to a granted peer",
                          {{"client", id},
                           {"pid", process ? process->pid : 0},
                           {"image", process ? std::string_view(process->image_path) : ""}});
    }
  }
  Notification n{std::string(kNotifyTokenUpdated), json::Value::object()};
  n.params.set("credential", credential);
  n.params.set("expiresAt", expires_at);
  return notify_client(id, n);
}

// The predicate runs with the mutex held, so it must not call back into the registry: std::mutex
// is not recursive and the call would deadlock.
template <class Pred>
std::vector<SessionRegistry::ClientPtr> SessionRegistry::collect(Pred pred) const {
  std::vector<ClientPtr> out;
  std::lock_guard lock(mutex_);
  for (const auto& [id, client] : clients_) {
    if (pred(*client)) out.push_back(client);
  }
  return out;
}

std::vector<SessionRegistry::ClientPtr> SessionRegistry::credential_push_targets() const {
  return collect([](const ChannelClient& c) { return may_receive_credential(c); });
}

std::vector<SessionRegistry::ClientPtr> SessionRegistry::list_clients() const {
  return collect([](const ChannelClient&) { return true; });
}

void SessionRegistry::broadcast_session_ended(std::string_view reason) {
  auto frame = session_ended_frame(reason);
  if (!frame) return;
  // The frame is serialised once for all clients. Dropping one inside the loop is fine, because
  // the loop walks a copy and not the map.
  for (const auto& client : list_clients()) send_or_drop_client(client, *frame);
}

void SessionRegistry::end_and_drop_clients(const std::vector<ClientPtr>& clients,
                                           std::string_view reason) {
  const auto frame = session_ended_frame(reason);
  for (const auto& client : clients) {
    client->granted.store(false);
    // Marked before the notice goes out, so that nothing the client sends in answer is served.
    client->mark_ended();
    // The result is ignored because the client is dropped whether or not the notice could be
    // queued.
    if (frame) static_cast<void>(client->send_frame(*frame));
    // Removed before the wait, so that lookups and broadcasts no longer find the client while its
    // last frames drain.
    remove_client(client->id);
    client->progress->wait_drained(std::chrono::steady_clock::now() + kDrainWait);
    // An ended client is served no more; a started game's pipes close once its writer drains.
    client->end_channel();
  }
}

std::size_t SessionRegistry::end_all_sessions() {
  const auto clients = list_clients();
  end_and_drop_clients(clients, kEndedAccessRevoked);
  return clients.size();
}

// The start time is matched along with the pid because the system reuses pids; the pid alone could
// name a later, unrelated process.
void SessionRegistry::end_sessions_of_process(std::int32_t pid, std::uint64_t start_time,
                                              std::string_view reason) {
  end_and_drop_clients(
      collect([&](const ChannelClient& c) { return c.belongs_to(pid, start_time); }), reason);
}

std::size_t SessionRegistry::count_tcp_clients() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, client] : clients_) n += client->has_peer() ? 1 : 0;
  return n;
}

bool SessionRegistry::has_launched_game_client() const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, client] : clients_) {
    if (!client->has_peer()) return true;
  }
  return false;
}

void SessionRegistry::set_process_granted(std::int32_t pid, std::uint64_t start_time,
                                          bool granted) {
  for (const auto& client :
       collect([&](const ChannelClient& c) { return c.belongs_to(pid, start_time); })) {
    client->granted.store(granted);
  }
}

bool SessionRegistry::process_is_attached(std::int32_t pid, std::uint64_t start_time) const {
  return count_process_clients(pid, start_time) > 0;
}

std::size_t SessionRegistry::count_process_clients(std::int32_t pid,
                                                   std::uint64_t start_time) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, client] : clients_) n += client->belongs_to(pid, start_time) ? 1 : 0;
  return n;
}

void SessionRegistry::remove_client(std::uint64_t id) {
  // Locals are destroyed in reverse order, so the lock is released first and the client, if this
  // was its last owner, is destroyed after that. An unknown id does nothing, so removing twice is
  // harmless.
  ClientPtr removed;  // let go of it outside the lock
  std::lock_guard lock(mutex_);
  if (auto it = clients_.find(id); it != clients_.end()) {
    removed = std::move(it->second);
    clients_.erase(it);
  }
}

}  // namespace orvane::ipc
