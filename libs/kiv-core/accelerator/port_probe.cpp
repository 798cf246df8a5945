/*
 * Tests whether something accepts TCP connections, either on the loopback address or at a
 * "host:port" text. Both probes end in connect_within, which waits on a non-blocking socket and
 * closes it on return. The endpoint probe first splits off the port and has the host resolved on a
 * detached thread. A malformed port, a failed lookup and a refused connection all come back as
 * plain false.
 */
#include "kiv-core/accelerator/port_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fs/unique_fd.hpp"
#include "platform/text/ascii.hpp"

namespace kiv::accelerator {

namespace {

using orvane::platform::fs::UniqueFd;

bool connect_within(const sockaddr* addr, socklen_t len, std::chrono::milliseconds timeout) {
  UniqueFd fd(::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  if (::connect(fd.get(), addr, len) == 0) return true;
  if (errno != EINPROGRESS) return false;
  // A pending connect makes the socket writable when it ends, whether it succeeded or failed. So
  // poll only says that there is a result, and SO_ERROR below tells which one.
  pollfd p{fd.get(), POLLOUT, 0};
  int rc = 0;
  do {
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return false;
  int err = 0;
  socklen_t err_len = sizeof err;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return false;
  return err == 0;
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using AddrInfo = std::unique_ptr<addrinfo, AddrInfoFree>;

// getaddrinfo has no time-out of its own: it runs on a thread of its own, which a caller that
// stops waiting leaves to finish alone.
AddrInfo resolve_within(const std::string& host, const std::string& port,
                        std::chrono::milliseconds timeout) {
  // Shared by caller and thread: when the wait ends first, the thread's copy keeps the promise
  // alive, and an address list that arrives later is freed with it.
  auto done = std::make_shared<std::promise<AddrInfo>>();
  auto result = done->get_future();
  try {
    std::thread([done, host, port] {
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) found = nullptr;
      done->set_value(AddrInfo(found));
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  if (result.wait_for(timeout) != std::future_status::ready) return nullptr;
  return result.get();
}

}  // namespace

bool probe_local_port(std::uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect_within(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, timeout);
}

// The range is tested after each digit, so a long run of digits stops early and cannot overflow
// `n`: "h:65536" goes 6, 65, 655, 6553, 65536 and is refused at the last step. "h:" and "h:+" have
// no digits and give none, while port 0 is accepted.
std::optional<std::uint16_t> endpoint_port(std::string_view endpoint) {
  const auto colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = endpoint.substr(colon + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned long n = 0;
  for (char c : digits) {
    if (!orvane::platform::text::is_ascii_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<unsigned long>(c - '0');
    if (n > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(n);
}

bool probe_endpoint(std::string_view endpoint, std::chrono::milliseconds timeout) {
  const auto port = endpoint_port(endpoint);
  if (!port) return false;
  std::string host(endpoint.substr(0, endpoint.rfind(':')));
  // A bracketed IPv6 literal is resolved without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const auto found = resolve_within(host, std::to_string(*port), timeout);
  if (!found) return false;
  return connect_within(found->ai_addr, found->ai_addrlen, timeout);
}

}  // namespace kiv::accelerator
