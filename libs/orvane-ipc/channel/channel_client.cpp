/*
 * Turns texts into newline-ended frames and offers them to a bounded queue, so a client that does
 * not drain its channel costs the sender an error rather than a wait. Queue and progress counts
 * move together, and ending the client closes the queue before the peer's connection is shut down.
 */
#include "orvane-ipc/channel/channel_client.hpp"

#include <fmt/format.h>

namespace orvane::ipc {

ChannelClient::ChannelClient(std::uint64_t id_, std::string label_, std::optional<PeerPart> peer_,
                             std::shared_ptr<FrameQueue> queue,
                             std::shared_ptr<WriteProgress> progress_)
    : id(id_),
      label(std::move(label_)),
      peer(std::move(peer_)),
      progress(std::move(progress_)),
      queue_(std::move(queue)) {}

ChannelClient::~ChannelClient() {
  queue_->close();
}

bool ChannelClient::belongs_to(std::int32_t pid, std::uint64_t start_time) const {
  // The start time tells the process apart from a later one that was given the same pid.
  return peer && peer->process && peer->process->pid == pid &&
         peer->process->start_time == start_time;
}

std::expected<void, SendError> ChannelClient::send_frame(std::string_view text) {
  std::string frame;
  frame.reserve(text.size() + 1);
  frame.append(text);
  frame.push_back('\n');
  // Counted before the push, because a queued frame can be taken by another thread at once. A
  // refused frame is counted as finished below, which keeps the two counts balanced.
  progress->add_queued();
  const auto offer = queue_->try_push(std::move(frame));
  if (offer == FrameQueue::Offer::queued) return {};
  progress->add_finished();
  if (offer == FrameQueue::Offer::full) {
    return std::unexpected(
        SendError{SendError::Kind::would_block,
                  fmt::format("client is not draining its channel ({} frames queued)",
                              FrameQueue::kCapacity)});
  }
  return std::unexpected(SendError{SendError::Kind::broken_pipe, "client channel is closed"});
}

void ChannelClient::end_channel() {
  ended_.store(true);
  queue_->close();
  if (peer && peer->shutdown) peer->shutdown();
}

bool may_receive_credential(const ChannelClient& client) {
  return !client.has_peer() || client.granted.load();
}

void set_client_granted(ChannelClient& client, bool granted) {
  client.granted.store(granted);
}

}  // namespace orvane::ipc
