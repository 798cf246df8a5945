/*
 * Opens the loopback listening socket, reports the endpoint's state as JSON, and lets a stopping
 * thread wait until the accept thread has marked its end.
 */
#include "orvane-ipc/endpoint/channel_endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace orvane::ipc {

void ListeningSocket::mark_ended() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  cv_.notify_all();
}

void ListeningSocket::wait_ended() {
  std::unique_lock lock(mutex_);
  // The flag is tested before sleeping and after each wakeup, so an end marked earlier returns at
  // once. There is no timeout.
  cv_.wait(lock, [this] { return ended_; });
}

ChannelStatus channel_status(ChannelEndpoint& endpoint, bool enabled) {
  ChannelStatus status{enabled, std::nullopt, std::nullopt};
  std::lock_guard a(endpoint.listener_mutex);
  if (endpoint.listener) status.address = endpoint.listener->address;
  // Both locks are held until the return, so address and error are read together; code that takes
  // both must keep this order or risk deadlock.
  std::lock_guard b(endpoint.error_mutex);
  status.error = endpoint.last_error;
  return status;
}

platform::json::Value to_json(const ChannelStatus& status) {
  using platform::json::Value;
  auto v = Value::object();
  v.set("enabled", status.enabled);
  // A missing address or error is written as null, so all three keys are present.
  v.set("address", status.address ? Value(*status.address) : Value());
  v.set("error", status.error ? Value(*status.error) : Value());
  return v;
}

std::expected<platform::fs::UniqueFd, std::string> bind_loopback_listener(std::uint16_t port) {
  platform::fs::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  // Lets a new listener bind while connections of the previous one linger in TIME_WAIT; a
  // socket still listening on the port is refused all the same.
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 64) != 0) {
    // The text is copied before fd's destructor closes the socket, which could change errno.
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return fd;
}

}  // namespace orvane::ipc
