#pragma once

// What the session-channel tests share: a loopback listener on a port of its own for the test
// peer to connect to, a command reply kept as text, and what the kernel holds on a connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/invocation.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/serialize.hpp"

namespace orvane::testing {

class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_.get(), 16), 0);
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  int port() const { return port_; }
  int fd() const { return fd_.get(); }
  platform::fs::UniqueFd accept() {
    return platform::fs::UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  platform::fs::UniqueFd fd_;
  int port_ = 0;
};

// The session-channel clients' reader and writer threads ("orvane-ipc-<id>", "orvane-ipc-w<id>")
// and the threads of connections not attached yet ("orvane-ipc-a<n>") still running in this
// process: what a test waits for before the application its clients report to goes, rather than
// the whole process's thread count, which other work changes too.
inline std::vector<std::string> channel_client_threads() {
  std::vector<std::string> names;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (const dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    std::string_view rest = name;
    if (!rest.starts_with("orvane-ipc-")) continue;
    rest.remove_prefix(11);
    if (rest.starts_with('w') || rest.starts_with('a')) rest.remove_prefix(1);
    if (!rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos)
      names.push_back(name);
  }
  ::closedir(tasks);
  return names;
}

// The most bytes a TCP connection on this machine can hold between a writer and a peer that
// reads nothing: the largest send buffer and the largest receive buffer the kernel gives a
// socket (net.ipv4.tcp_wmem and tcp_rmem, their third values). A frame longer than that keeps
// the launcher's writer in its write until the peer reads or the connection ends.
inline std::size_t most_bytes_a_connection_holds() {
  const auto third = [](const char* file) {
    std::ifstream in(file);
    std::size_t min = 0, def = 0, max = 0;
    in >> min >> def >> max;
    return max;
  };
  return third("/proc/sys/net/ipv4/tcp_wmem") + third("/proc/sys/net/ipv4/tcp_rmem");
}

// The bytes the kernel holds on the TCP connections of process `pid`, at both ends (the other
// end on this machine too): sent and not yet taken, and received and not yet read.
inline std::uint64_t bytes_on_connections_of(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  struct Row {
    std::string local, remote, inode;
    std::uint64_t queued = 0;
  };
  std::vector<Row> rows;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, state, queues, timer, retransmits, uid, timeout;
      Row row;
      fields >> slot >> row.local >> row.remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> row.inode;
      const auto colon = queues.find(':');
      if (colon == std::string::npos) continue;
      row.queued = std::stoull(queues.substr(0, colon), nullptr, 16) +
                   std::stoull(queues.substr(colon + 1), nullptr, 16);
      rows.push_back(std::move(row));
    }
  }
  std::uint64_t bytes = 0;
  for (const auto& own : rows) {
    if (!inodes.contains(own.inode)) continue;
    bytes += own.queued;
    for (const auto& other : rows) {
      if (other.local == own.remote && other.remote == own.local) bytes += other.queued;
    }
  }
  return bytes;
}

// A command's answer as compact JSON, or "error " and the failure's JSON.
class Answer final : public commands::Reply {
 public:
  explicit Answer(std::string& out) : out_(out) {}
  void resolve(platform::json::Value v) override { out_ = platform::json::to_compact(v); }
  void reject(platform::json::Value v) override { out_ = "error " + platform::json::to_compact(v); }

 private:
  std::string& out_;
};

}  // namespace orvane::testing
