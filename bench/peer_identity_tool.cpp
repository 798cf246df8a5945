// The pieces of peer_identity_bench.sh: idle processes that hold sockets, a connected pair to
// look up, the lookup as a command of its own, and identify_peer timed inside one process.
//
//   peer_identity_tool idle N FDS        fork N processes holding FDS socket descriptors each;
//                                        "ready" once all are up; they end with this process
//   peer_identity_tool pair              listen on 127.0.0.1, connect a child process to it;
//                                        prints "LISTEN_PORT PEER_PORT PEER_PID", then waits
//   peer_identity_tool lookup PEER LISTEN  lookup_tcp_owner once; prints the pid
//   peer_identity_tool identify N        N identify_peer calls on a connection of a child of
//                                        this process; prints "median_ms p99_ms pid"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orvane-ipc/identity/identify_peer.hpp"
#include "orvane-ipc/identity/tcp_owner.hpp"
#include "platform/fs/unique_fd.hpp"

namespace {

using orvane::platform::fs::UniqueFd;

// A child that lives until its parent ends, running `body` first.
template <class F>
pid_t fork_child(F body) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  body();
  for (;;) ::pause();
}

std::uint16_t port_of(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (peer) {
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
  } else {
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  }
  return ntohs(a.sin_port);
}

// A listener on an ephemeral loopback port, a child connected to it, and the accepted end.
struct Pair {
  UniqueFd listener;
  UniqueFd accepted;
  pid_t child = -1;
};

Pair connected_pair() {
  Pair p;
  p.listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(p.listener.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(p.listener.get(), 4) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  ::getsockname(p.listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  p.child = fork_child([&] {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
  });
  p.accepted = UniqueFd(::accept4(p.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return p;
}

int idle(int count, int fds) {
  for (int i = 0; i < count; ++i) {
    fork_child([&] {
      for (int k = 0; k + 1 < fds; k += 2) {
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
      }
    });
  }
  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::pause();
}

int pair() {
  Pair p = connected_pair();
  std::printf("%u %u %d\n", port_of(p.accepted.get(), false), port_of(p.accepted.get(), true),
              p.child);
  std::fflush(stdout);
  for (;;) ::pause();
}

int lookup(int peer_port, int listen_port) {
  const auto owner = orvane::ipc::lookup_tcp_owner(static_cast<std::uint16_t>(peer_port),
                                                   static_cast<std::uint16_t>(listen_port));
  if (!owner) return 1;
  std::printf("%d\n", *owner);
  return 0;
}

int identify(int rounds) {
  Pair p = connected_pair();
  std::vector<double> ms;
  std::int32_t pid = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto process = orvane::ipc::identify_peer(p.accepted.get());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (!process) {
      std::fprintf(stderr, "%s\n", process.error().c_str());
      return 1;
    }
    pid = process->pid;
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  std::printf("%.3f %.3f %d\n", at(0.5), at(0.99), pid);
  return pid == p.child ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "idle") return idle(std::atoi(argv[2]), std::atoi(argv[3]));
  if (args.size() == 1 && args[0] == "pair") return pair();
  if (args.size() == 3 && args[0] == "lookup")
    return lookup(std::atoi(argv[2]), std::atoi(argv[3]));
  if (args.size() == 2 && args[0] == "identify") return identify(std::atoi(argv[2]));
  std::fprintf(stderr,
               "usage: peer_identity_tool idle N FDS | pair | lookup PEER LISTEN | "
               "identify N\n");
  return 2;
}
