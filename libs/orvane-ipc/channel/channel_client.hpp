#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane-ipc/channel/frame_queue.hpp"
#include "orvane-ipc/channel/write_progress.hpp"
#include "orvane-ipc/identity/peer_process.hpp"

namespace orvane::ipc {

struct ReadActivity;

// What a TCP peer has beyond a started game: its process and a handle that shuts the
// connection down in both directions.
struct PeerPart {
  std::shared_ptr<const PeerProcess> process;
  std::function<void()> shutdown;
  // Whether the peer has closed its side of the connection (none: not known).
  std::function<bool()> hung_up = {};
  // What its reader is doing (none: not told).
  std::shared_ptr<ReadActivity> activity = {};
};

struct SendError {
  enum class Kind { would_block, broken_pipe };
  Kind kind;
  std::string message;
};

// One attached client of the session channel, shared by the registry, its reader thread and
// whoever is sending to it. When the last holder lets go, its queue closes and the writer
// thread ends after writing what is still queued.
class ChannelClient {
 public:
  ChannelClient(std::uint64_t id, std::string label, std::optional<PeerPart> peer,
                std::shared_ptr<FrameQueue> queue, std::shared_ptr<WriteProgress> progress);
  ChannelClient(const ChannelClient&) = delete;
  ChannelClient& operator=(const ChannelClient&) = delete;
  ~ChannelClient();

  const std::uint64_t id;
  const std::string label;  // the game id, or a TCP peer's image name ("pid-<pid>" without one)
  const std::optional<PeerPart> peer;
  const std::shared_ptr<WriteProgress> progress;
  std::atomic<bool> granted{false};
  std::atomic<bool> push_logged{false};

  bool has_peer() const { return peer.has_value(); }
  bool belongs_to(std::int32_t pid, std::uint64_t start_time) const;

  // Appends the newline and queues the frame without waiting.
  std::expected<void, SendError> send_frame(std::string_view text);

  // Ends the channel for good: no request of the client is served any more, its queue takes no
  // more frames (what is queued is still written) and a TCP connection is shut down, so that
  // its reader and writer threads end and its descriptors close.
  void end_channel();
  // Only the first part: requests read from now on are not served; frames still go out.
  void mark_ended() { ended_.store(true); }
  bool ended() const { return ended_.load(); }

 private:
  std::shared_ptr<FrameQueue> queue_;
  std::atomic<bool> ended_{false};
};

inline std::expected<void, SendError> send_frame(ChannelClient& client, std::string_view text) {
  return client.send_frame(text);
}
// A started game always may; a TCP peer once its process holds a grant.
bool may_receive_credential(const ChannelClient& client);
void set_client_granted(ChannelClient& client, bool granted);

}  // namespace orvane::ipc
