#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "orvane-ipc/identity/peer_process.hpp"

namespace orvane::ipc {

// The client end of an accepted loopback connection as the kernel's socket table lists it: its
// port, the user who made it and the inodes of its rows that a descriptor still holds. Reading
// it costs one dump of the table, not a walk of the processes.
struct ConnectingSocket {
  std::uint16_t port = 0;
  std::uint32_t uid = 0;
  std::vector<std::uint64_t> inodes;
};
std::expected<ConnectingSocket, std::string> find_connecting_socket(int accepted_fd);
// Whether this process holds that end itself.
bool connecting_from_this_process(const ConnectingSocket& socket);

// The pid of the one process that holds that end (a walk of every process's descriptors), or
// the refusal text.
std::expected<std::int32_t, std::string> find_socket_owner(const ConnectingSocket& socket);
// That process as it is now, or the refusal text.
std::expected<PeerProcess, std::string> identify_socket_owner(const ConnectingSocket& socket);

// The three steps above for an accepted connection.
std::expected<std::int32_t, std::string> find_peer_pid(int accepted_fd);
std::expected<PeerProcess, std::string> identify_peer(int accepted_fd);

}  // namespace orvane::ipc
