#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane-ipc/channel/channel_client.hpp"

namespace orvane::ipc {

class ChannelStream;
struct Notification;

// The launcher's attached session-channel clients, each with a writer thread of its own. The
// registry's lock is never held while sending to a client or waiting for a writer.
class SessionRegistry {
 public:
  using ClientPtr = std::shared_ptr<ChannelClient>;

  // Registers a new client (ids 0, 1, 2... never reused) with a queue of 64 frames and a writer
  // thread "orvane-ipc-w<id>" writing them to `writer`.
  ClientPtr start_client_writer(std::string label, std::optional<PeerPart> peer,
                                std::shared_ptr<ChannelStream> writer);

  // Queues the frame; when that fails the client is removed and its channel ended.
  bool send_or_drop_client(const ClientPtr& client, std::string_view frame);
  bool notify_client(std::uint64_t id, const Notification& notification);
  // session/tokenUpdated to one client, when it may receive a credential.
  bool push_credential(std::uint64_t id, std::string_view credential, std::uint64_t expires_at);
  std::vector<ClientPtr> credential_push_targets() const;
  // session/ended to every client; all stay attached and keep their grants.
  void broadcast_session_ended(std::string_view reason);
  // session/ended "access-revoked" to every client, then each is dropped; how many there were.
  std::size_t end_all_sessions();
  void end_sessions_of_process(std::int32_t pid, std::uint64_t start_time, std::string_view reason);

  std::size_t count_tcp_clients() const;
  bool has_launched_game_client() const;
  void set_process_granted(std::int32_t pid, std::uint64_t start_time, bool granted);
  bool process_is_attached(std::int32_t pid, std::uint64_t start_time) const;
  // The clients that belong to the process.
  std::size_t count_process_clients(std::int32_t pid, std::uint64_t start_time) const;
  void remove_client(std::uint64_t id);
  std::vector<ClientPtr> list_clients() const;
  ClientPtr find_client(std::uint64_t id) const;

 private:
  void end_and_drop_clients(const std::vector<ClientPtr>& clients, std::string_view reason);
  template <class Pred>
  std::vector<ClientPtr> collect(Pred pred) const;

  mutable std::mutex mutex_;
  std::map<std::uint64_t, ClientPtr> clients_;
  std::atomic<std::uint64_t> next_id_{0};
};

std::shared_ptr<SessionRegistry> new_session_registry();

// The writer thread's body: writes queued frames in order until the queue is closed and empty
// or a write fails, then releases waiters and lets go of the stream.
void run_client_writer(std::shared_ptr<FrameQueue> queue, std::shared_ptr<ChannelStream> writer,
                       std::shared_ptr<WriteProgress> progress, std::uint64_t id);

}  // namespace orvane::ipc
