/*
 * Finds the local process that holds the client end of a loopback TCP connection. The kernel's
 * socket table is dumped over netlink, once for each address family, and cut down to the rows
 * whose address and port pair match. The inodes of those rows are then looked for among the
 * descriptor links under /proc, so the inode is what ties a connection to a process. The table and
 * /proc are read one after the other and nothing is kept between calls, so a socket or process can
 * come or go between the two reads.
 */
#include "orvane-ipc/identity/tcp_owner.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"

namespace orvane::ipc {

namespace {

constexpr std::string_view kLog = "orvane::ipc";

std::string errno_text(int e) {
  return std::strerror(e);
}

bool all_digits(const char* s) {
  // An empty name has no digit in it, so it is not taken for a number.
  if (!*s) return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// An IPv4 address as the dump gives it: of an AF_INET socket, or the IPv4 address inside an
// IPv4-mapped address (::ffff:a.b.c.d) of a dual-stack AF_INET6 socket; none otherwise.
std::optional<std::uint32_t> ipv4_of(int family, const __be32 (&addr)[4]) {
  if (family == AF_INET) return ntohl(addr[0]);
  if (addr[0] == 0 && addr[1] == 0 && addr[2] == htonl(0xffff)) return ntohl(addr[3]);
  return std::nullopt;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"  // the netlink walking macros
// Appends the TCP sockets of one address family, in every state.
std::expected<void, std::string> dump_family(int family, std::vector<TcpSocketRow>& rows) {
  platform::fs::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return std::unexpected(fmt::format("netlink socket: {}", errno_text(errno)));
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // The field holds one bit for each TCP state, so all bits set leaves no state out.
  message.request.idiag_states = ~0u;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return std::unexpected(fmt::format("netlink request: {}", errno_text(errno)));
  }
  // The buffer is walked as netlink headers in place, so it has to be aligned for them.
  alignas(nlmsghdr) char buffer[32768];
  // The kernel spreads a dump over several datagrams, and each of them may hold many messages.
  // Only NLMSG_DONE ends the loop with success, so a reply that stops early is an error and not a
  // short table.
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("netlink reply: {}", errno_text(errno)));
    }
    if (n == 0) return std::unexpected(std::string("netlink reply: end of stream"));
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return {};
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // The kernel puts a negative errno in the message, hence the sign change before the text
        // is looked up.
        return std::unexpected(fmt::format("netlink reply: {}", errno_text(-err->error)));
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      const auto local = ipv4_of(msg->idiag_family, msg->id.idiag_src);
      const auto remote = ipv4_of(msg->idiag_family, msg->id.idiag_dst);
      // Both ends must be IPv4. An IPv6 socket listening on :: has all-zero addresses without the
      // ffff marker, so it is dropped here, while an AF_INET listener stays with remote address 0.
      if (!local || !remote) continue;
      rows.push_back({*local, ntohs(msg->id.idiag_sport), *remote, ntohs(msg->id.idiag_dport),
                      msg->idiag_inode, msg->idiag_uid});
    }
  }
}
#pragma GCC diagnostic pop

}  // namespace

std::expected<std::vector<TcpSocketRow>, std::string> read_tcp_table() {
  std::vector<TcpSocketRow> rows;
  // Both dumps append to the same vector, so the IPv4 rows come first. Rows that the IPv6 dump
  // added before it failed stay in the table.
  if (auto v4 = dump_family(AF_INET, rows); !v4) return std::unexpected(v4.error());
  // A dual-stack client's connection to 127.0.0.1 is an AF_INET6 socket of its own. A machine
  // without IPv6 has no such sockets, and its refusal of the dump is not a failure.
  if (auto v6 = dump_family(AF_INET6, rows); !v6) {
    platform::log::debug(kLog, "no IPv6 TCP table", {{"error", v6.error()}});
  }
  return rows;
}

std::vector<TcpSocketRow> client_end_rows(const std::vector<TcpSocketRow>& table,
                                          std::uint16_t peer_port, std::uint16_t listen_port) {
  constexpr std::uint32_t kLoopback = INADDR_LOOPBACK;
  std::vector<TcpSocketRow> rows;
  for (const auto& row : table) {
    // The direction matters because both ends of a loopback connection are in the table. With
    // peer_port 50000 and listen_port 8080, the row 50000 -> 8080 matches and the server's own row
    // 8080 -> 50000 does not.
    if (row.local_addr == kLoopback && row.local_port == peer_port &&
        row.remote_addr == kLoopback && row.remote_port == listen_port) {
      rows.push_back(row);
    }
  }
  return rows;
}

namespace {

using Wanted = std::unordered_map<std::string, std::size_t>;

Wanted wanted_links(const std::vector<std::uint64_t>& inodes) {
  Wanted wanted;
  for (std::size_t i = 0; i < inodes.size(); ++i) {
    // The key is spelled exactly as the link of a socket descriptor reads, so one hash lookup
    // settles each descriptor. An inode given twice keeps its first index.
    wanted.emplace(fmt::format("socket:[{}]", inodes[i]), i);
  }
  return wanted;
}

// Calls `found` with the index of each wanted inode that a descriptor of the process names;
// false when its descriptors cannot be listed.
template <class Found>
bool scan_descriptors(const char* pid, const Wanted& wanted, Found found) {
  const std::string fd_dir = fmt::format("/proc/{}/fd", pid);
  DIR* fds = ::opendir(fd_dir.c_str());
  if (!fds) return false;
  const int dir_fd = ::dirfd(fds);
  char link[64];
  while (const dirent* f = ::readdir(fds)) {
    if (f->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(dir_fd, f->d_name, link, sizeof link - 1);
    // readlinkat does not terminate the text, so its length n is carried along. The test n < 8
    // also drops the -1 of a descriptor closed since it was listed, before memcmp looks at the
    // buffer.
    if (n < 8 || std::memcmp(link, "socket:[", 8) != 0) continue;
    auto it = wanted.find(std::string(link, static_cast<std::size_t>(n)));
    if (it != wanted.end()) found(it->second);
  }
  ::closedir(fds);
  return true;
}

}  // namespace

SocketHolders find_socket_holders(const std::vector<std::uint64_t>& inodes) {
  SocketHolders holders;
  // Sized before the early returns, so that `of` has one list for each inode even when /proc
  // cannot be opened.
  holders.of.resize(inodes.size());
  if (inodes.empty()) return holders;
  const auto wanted = wanted_links(inodes);
  DIR* proc = ::opendir("/proc");
  if (!proc) return holders;
  while (const dirent* p = ::readdir(proc)) {
    // /proc also has entries that are not process ids, such as "self", which would lead to the
    // same process a second time.
    if (!all_digits(p->d_name)) continue;
    const auto pid = static_cast<std::int32_t>(std::strtol(p->d_name, nullptr, 10));
    const bool listed = scan_descriptors(p->d_name, wanted, [&](std::size_t i) {
      auto& list = holders.of[i];
      // One process's descriptors are scanned in one go, so its repeats are adjacent and looking
      // at the last entry is enough. A socket duplicated as descriptors 5 and 7 lists the pid
      // once.
      if (list.empty() || list.back() != pid) list.push_back(pid);
    });
    // A process that ended since the folder was read is not one that could not be read.
    if (!listed && errno != ENOENT) ++holders.unreadable;
  }
  ::closedir(proc);
  return holders;
}

// The result is also false when the process's descriptors cannot be listed; the caller cannot tell
// the two apart.
bool process_holds_socket(std::int32_t pid, const std::vector<std::uint64_t>& inodes) {
  bool held = false;
  scan_descriptors(std::to_string(pid).c_str(), wanted_links(inodes),
                   [&](std::size_t) { held = true; });
  return held;
}

std::optional<std::int32_t> lookup_tcp_owner(std::uint16_t peer_port, std::uint16_t listen_port) {
  auto table = read_tcp_table();
  if (!table) {
    platform::log::warn(kLog, "could not read the kernel's TCP table", {{"error", table.error()}});
    return std::nullopt;
  }
  std::vector<std::uint64_t> inodes;
  for (const auto& row : client_end_rows(*table, peer_port, listen_port)) {
    inodes.push_back(row.inode);
  }
  // One walk of /proc for every matching row; rows keep the table's order.
  const auto holders = find_socket_holders(inodes);
  for (const auto& list : holders.of) {
    // A row with no holder, or with several that share the socket, names no single owner and is
    // passed over for the next row.
    if (list.size() == 1) return list.front();
  }
  return std::nullopt;
}

}  // namespace orvane::ipc
