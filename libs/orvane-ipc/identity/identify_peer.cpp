#include "orvane-ipc/identity/identify_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "orvane-ipc/identity/process_identity.hpp"
#include "orvane-ipc/identity/tcp_owner.hpp"

namespace orvane::ipc {

std::expected<std::int32_t, std::string> find_peer_pid(int accepted_fd) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(accepted_fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
    return std::unexpected(fmt::format("the peer has no address: {}", std::strerror(errno)));
  }
  sockaddr_in local{};
  len = sizeof local;
  if (::getsockname(accepted_fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    return std::unexpected(
        fmt::format("the accepted socket has no local address: {}", std::strerror(errno)));
  }
  const std::uint16_t peer_port = ntohs(peer.sin_port);
  const auto owner = lookup_tcp_owner(peer_port, ntohs(local.sin_port));
  if (!owner)
    return std::unexpected(fmt::format("no process owns the connecting port {}", peer_port));
  if (*owner == static_cast<std::int32_t>(::getpid())) {
    return std::unexpected(std::string("the connection is from the launcher itself"));
  }
  return *owner;
}

std::expected<PeerProcess, std::string> identify_peer(int accepted_fd) {
  auto pid = find_peer_pid(accepted_fd);
  if (!pid) return std::unexpected(pid.error());
  auto process = read_process_identity(*pid);
  if (!process) {
    return std::unexpected(
        fmt::format("process {} could not be identified: {}", *pid, process.error()));
  }
  return process;
}

}  // namespace orvane::ipc
