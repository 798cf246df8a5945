#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orvane::ipc {

// One IPv4 TCP socket of the machine as the kernel's socket table lists it (addresses and ports
// in host order).
struct TcpSocketRow {
  std::uint32_t local_addr = 0;
  std::uint16_t local_port = 0;
  std::uint32_t remote_addr = 0;
  std::uint16_t remote_port = 0;
  std::uint64_t inode = 0;  // 0 once no descriptor holds it (a connection in TIME_WAIT)
  std::uint32_t uid = 0;    // the user who made the socket
};

// Every IPv4 TCP socket in every state, from the socket-diagnostics netlink dump; a dual-stack
// socket connected over IPv4 (addresses ::ffff:a.b.c.d) is listed with its IPv4 addresses.
std::expected<std::vector<TcpSocketRow>, std::string> read_tcp_table();

// The rows of the client end 127.0.0.1:peer_port -> 127.0.0.1:listen_port, in the table's order.
std::vector<TcpSocketRow> client_end_rows(const std::vector<TcpSocketRow>& table,
                                          std::uint16_t peer_port, std::uint16_t listen_port);

// The ids of the processes whose descriptors name each of these socket inodes, and how many
// processes' descriptors could not be listed (another user's, or a process that is not
// dumpable, unless the caller may trace it).
struct SocketHolders {
  std::vector<std::vector<std::int32_t>> of;
  std::size_t unreadable = 0;
};
SocketHolders find_socket_holders(const std::vector<std::uint64_t>& inodes);
// Whether a descriptor of the process names one of these socket inodes: a walk of that one
// process's descriptors.
bool process_holds_socket(std::int32_t pid, const std::vector<std::uint64_t>& inodes);

// The one process that holds the client end 127.0.0.1:peer_port -> 127.0.0.1:listen_port.
std::optional<std::int32_t> lookup_tcp_owner(std::uint16_t peer_port, std::uint16_t listen_port);

}  // namespace orvane::ipc
