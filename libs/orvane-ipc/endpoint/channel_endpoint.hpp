#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orvane-ipc/endpoint/connection_slots.hpp"
#include "orvane-ipc/endpoint/refusal_tally.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/value.hpp"

namespace orvane::ipc {

inline constexpr std::uint16_t kChannelPort = 23100;
inline constexpr std::size_t kMaxTcpClients = 16;
// No one program (a process and the copies it forks of itself) may take more of those, so none
// can shut the others out.
inline constexpr std::size_t kMaxTcpClientsPerProgram = 4;
// Of the sixteen, the places only programs the launcher started and granted ones may take.
inline constexpr std::size_t kReservedTcpClients = 4;
// Connections that may wait for their opening request or their program at once.
inline constexpr std::size_t kMaxArrivingTcpClients = 8;

// A bound listening socket shared by the endpoint and its accept thread; the descriptor closes
// when both have let go, so a shutdown from the endpoint never reaches a reused descriptor.
struct ListeningSocket {
  platform::fs::UniqueFd fd;
  std::string address;  // 127.0.0.1:23100
  std::atomic<bool> stop{false};

  // The accept thread marks its end; the stopping side waits for it.
  void mark_ended();
  void wait_ended();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

// The TCP listener of the session channel. Lock order: `listener` (A) before `error` (B).
struct ChannelEndpoint {
  std::mutex listener_mutex;  // A
  std::shared_ptr<ListeningSocket> listener;
  std::mutex error_mutex;  // B
  std::optional<std::string> last_error;
  // TCP connections that still hold a thread or a descriptor: waiting for their first request,
  // attached, or being dropped.
  std::shared_ptr<ConnectionSlots> slots =
      std::make_shared<ConnectionSlots>(ConnectionSlots::Limits{
          kMaxTcpClients, kReservedTcpClients, kMaxTcpClientsPerProgram, kMaxArrivingTcpClients});
  // Held while a peer is given its place and attached.
  std::mutex admission_mutex;
  std::shared_ptr<RefusalTally> refusals = std::make_shared<RefusalTally>();
};

struct ChannelStatus {
  bool enabled = false;
  std::optional<std::string> address;
  std::optional<std::string> error;
};
ChannelStatus channel_status(ChannelEndpoint& endpoint, bool enabled);
// {"enabled", "address", "error"}
platform::json::Value to_json(const ChannelStatus& status);

// A close-on-exec socket bound to 127.0.0.1:port and listening, or the system's error text.
std::expected<platform::fs::UniqueFd, std::string> bind_loopback_listener(std::uint16_t port);

}  // namespace orvane::ipc
