/*
 * Traces an accepted loopback connection to the process at its other end. The descriptor gives a
 * pair of ports, the ports give socket inodes from the kernel's TCP table, and the inodes give a
 * pid whose identity is then read. A step that fails returns its refusal text, and the later steps
 * do not run.
 */
#include "orvane-ipc/identity/identify_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "orvane-ipc/identity/process_identity.hpp"
#include "orvane-ipc/identity/tcp_owner.hpp"
#include "platform/log/log.hpp"

namespace orvane::ipc {

namespace {

constexpr std::string_view kLog = "orvane::ipc";

std::string no_owner(std::uint16_t port) {
  return fmt::format("no process owns the connecting port {}", port);
}

}  // namespace

std::expected<ConnectingSocket, std::string> find_connecting_socket(int accepted_fd) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(accepted_fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
    return std::unexpected(fmt::format("the peer has no address: {}", std::strerror(errno)));
  }
  // The local port is needed as well, because one client port can be in use towards several
  // destinations at once.
  sockaddr_in local{};
  // getpeername wrote the address size into `len`, so it is set afresh for the next call.
  len = sizeof local;
  if (::getsockname(accepted_fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    return std::unexpected(
        fmt::format("the accepted socket has no local address: {}", std::strerror(errno)));
  }
  ConnectingSocket socket;
  socket.port = ntohs(peer.sin_port);
  auto table = read_tcp_table();
  if (!table) {
    // The cause goes to the log, while the caller gets the same text as for a port without an
    // owner.
    platform::log::warn(kLog, "could not read the kernel's TCP table", {{"error", table.error()}});
    return std::unexpected(no_owner(socket.port));
  }
  for (const auto& row : client_end_rows(*table, socket.port, ntohs(local.sin_port))) {
    // Inode 0 marks a row that no descriptor holds any more, so no process could be found through
    // it.
    if (row.inode == 0) continue;
    if (socket.inodes.empty()) socket.uid = row.uid;
    socket.inodes.push_back(row.inode);
  }
  if (socket.inodes.empty()) return std::unexpected(no_owner(socket.port));
  return socket;
}

bool connecting_from_this_process(const ConnectingSocket& socket) {
  return process_holds_socket(static_cast<std::int32_t>(::getpid()), socket.inodes);
}

std::expected<std::int32_t, std::string> find_socket_owner(const ConnectingSocket& socket) {
  const auto holders = find_socket_holders(socket.inodes);
  for (const auto& list : holders.of) {
    // A socket held by several processes, as after a fork, does not say which one is the peer.
    // Lists of {} and {812} give 812, but a lone {812, 813} ends in a refusal.
    if (list.size() != 1) continue;
    if (list.front() == static_cast<std::int32_t>(::getpid())) {
      return std::unexpected(std::string("the connection is from the launcher itself"));
    }
    return list.front();
  }
  // Processes that could not be read are mentioned just when no holder at all turned up, as the
  // owner may then be among them.
  const bool none_found =
      std::all_of(holders.of.begin(), holders.of.end(), [](const auto& l) { return l.empty(); });
  if (none_found && holders.unreadable > 0) {
    return std::unexpected(fmt::format(
        "the connecting program could not be identified: no process that the launcher may read "
        "holds port {}",
        socket.port));
  }
  return std::unexpected(no_owner(socket.port));
}

std::expected<PeerProcess, std::string> identify_socket_owner(const ConnectingSocket& socket) {
  auto pid = find_socket_owner(socket);
  if (!pid) return std::unexpected(pid.error());
  auto process = read_process_identity(*pid);
  if (!process) {
    return std::unexpected(
        fmt::format("process {} could not be identified: {}", *pid, process.error()));
  }
  return process;
}

std::expected<std::int32_t, std::string> find_peer_pid(int accepted_fd) {
  auto socket = find_connecting_socket(accepted_fd);
  if (!socket) return std::unexpected(socket.error());
  return find_socket_owner(*socket);
}

std::expected<PeerProcess, std::string> identify_peer(int accepted_fd) {
  auto socket = find_connecting_socket(accepted_fd);
  if (!socket) return std::unexpected(socket.error());
  return identify_socket_owner(*socket);
}

}  // namespace orvane::ipc
