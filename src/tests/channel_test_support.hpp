#pragma once

// What the session-channel tests share: a loopback listener on a port of its own for the test
// peer to connect to, and a command reply kept as text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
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
