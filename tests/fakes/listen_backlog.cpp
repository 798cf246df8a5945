/*
 * Raises the backlog of a socket that the HTTP library keeps to itself, by searching the process's
 * descriptors for it.
 */
#include "fakes/listen_backlog.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

namespace orvane::testing {

void widen_listen_backlog(int port) {
  for (int fd = 0; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    // Closed descriptors and those that are no sockets fail here and are passed over.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_in addr{};
    socklen_t alen = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0) continue;
    if (addr.sin_family == AF_INET && ntohs(addr.sin_port) == port) ::listen(fd, 1024);
  }
}

}  // namespace orvane::testing
