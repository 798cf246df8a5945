// A program that speaks the session channel from the outside, as a started game or a local
// peer would: over the two descriptors named by "--orvane-launcher-ipc=R,W", or over a loopback
// TCP connection with --connect=PORT. It reports the descriptors it holds, sends scripted bytes
// and records every line it receives. It knows the channel only from the wire.
//
//   --fds-out=FILE    write {"fds":[...]} (the open descriptors, from /proc/self/fd) at start
//   --send-file=FILE  send the file's bytes as they are
//   --send=LINE       send LINE and a newline (may repeat; after --send-file)
//   --record=FILE     append every received line to FILE as it arrives
//   --until=N         end after N received lines
//   --after=N:LINE    send LINE and a newline once N lines have been received
//   --no-read         never read; wait to be killed
//   --half-close      close the sending direction after the script
//   --rename=NAME     run as NAME: argv[0] and the kernel's process name (before connecting)
//   --bind=ADDR       bind the TCP socket to ADDR (an IPv4 address) before connecting
//   --fork-holder     fork a child that holds the TCP socket too, until this process ends
//   --until-text=TEXT end after a received line that holds TEXT
//   --exit=N          end with exit status N (default 0)
//   --exit-file=FILE  also end, reading or not, once FILE exists
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/serialize.hpp"
#include "platform/json/value.hpp"

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

void report_descriptors(const std::string& path) {
  orvane::platform::json::Value report = orvane::platform::json::Value::object();
  auto& list = report.set("fds", orvane::platform::json::Value::array());
  for (int fd : open_descriptors()) list.push(fd);
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << orvane::platform::json::to_compact(report);
  }
  std::rename(tmp.c_str(), path.c_str());
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<std::string_view> option(std::string_view arg, std::string_view name) {
  if (arg.substr(0, name.size()) != name) return std::nullopt;
  return arg.substr(name.size());
}

}  // namespace

int main(int argc, char** argv) {
  int read_fd = -1;
  int write_fd = -1;
  std::optional<int> port;
  std::string fds_out, send_file, record;
  std::vector<std::string> lines;
  std::vector<std::pair<long, std::string>> after;
  long until = -1;
  bool no_read = false, half_close = false, fork_holder = false;
  std::string rename, bind_addr;
  std::string until_text;
  std::string exit_file;
  int exit_code = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (auto v = option(arg, "--orvane-launcher-ipc=")) {
      const auto comma = v->find(',');
      read_fd = std::atoi(std::string(v->substr(0, comma)).c_str());
      write_fd = std::atoi(std::string(v->substr(comma + 1)).c_str());
    } else if (auto p = option(arg, "--connect=")) {
      port = std::atoi(std::string(*p).c_str());
    } else if (auto f = option(arg, "--fds-out=")) {
      fds_out = *f;
    } else if (auto s = option(arg, "--send-file=")) {
      send_file = *s;
    } else if (auto l = option(arg, "--send=")) {
      lines.emplace_back(*l);
    } else if (auto r = option(arg, "--record=")) {
      record = *r;
    } else if (auto u = option(arg, "--until=")) {
      until = std::atol(std::string(*u).c_str());
    } else if (auto a = option(arg, "--after=")) {
      const auto colon = a->find(':');
      after.emplace_back(std::atol(std::string(a->substr(0, colon)).c_str()),
                         std::string(a->substr(colon + 1)) + "\n");
    } else if (auto t = option(arg, "--until-text=")) {
      until_text = *t;
    } else if (auto e = option(arg, "--exit-file=")) {
      exit_file = *e;
    } else if (auto x = option(arg, "--exit=")) {
      exit_code = std::atoi(std::string(*x).c_str());
    } else if (arg == "--no-read") {
      no_read = true;
    } else if (arg == "--half-close") {
      half_close = true;
    } else if (auto n = option(arg, "--rename=")) {
      rename = *n;
    } else if (auto b = option(arg, "--bind=")) {
      bind_addr = *b;
    } else if (arg == "--fork-holder") {
      fork_holder = true;
    }
  }
  if (!rename.empty()) {
    // Once again as the same program under the new name, then the kernel's name to match.
    if (rename != argv[0]) {
      argv[0] = rename.data();
      ::execv("/proc/self/exe", argv);
      return 2;
    }
    ::prctl(PR_SET_NAME, rename.c_str());
  }
  if (!fds_out.empty()) report_descriptors(fds_out);
  // Read before connecting, so that the script goes out as soon as the connection is made.
  std::string script = send_file.empty() ? std::string() : slurp(send_file);
  for (const auto& l : lines) script += l + "\n";
  if (port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!bind_addr.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (::inet_pton(AF_INET, bind_addr.c_str(), &local.sin_addr) != 1 ||
          ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return 2;
      }
    }
    // The child shares the socket before it connects, so the launcher never sees it alone.
    const pid_t parent = ::getpid();
    if (fork_holder && ::fork() == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) return 0;
      for (;;) ::pause();
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(*port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
    read_fd = write_fd = s;
  }
  if (read_fd < 0 || write_fd < 0) return 2;

  // A launcher that closes the channel early makes the rest of the script fail; what it sent
  // before that is still read and recorded.
  ::signal(SIGPIPE, SIG_IGN);
  write_all(write_fd, script);
  if (half_close) {
    if (port) {
      ::shutdown(write_fd, SHUT_WR);
    } else {
      ::close(write_fd);
    }
  }
  if (no_read) {
    for (;;) ::pause();
  }

  const int out =
      record.empty() ? -1 : ::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::string pending;
  char buf[4096];
  long received = 0;
  bool matched = false;
  while (!matched && (until < 0 || received < until)) {
    if (!exit_file.empty()) {
      if (::access(exit_file.c_str(), F_OK) == 0) break;
      pollfd p{read_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) == 0) continue;
    }
    const ssize_t n = ::read(read_fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while (!matched && (until < 0 || received < until) &&
           (nl = pending.find('\n')) != std::string::npos) {
      if (out >= 0) write_all(out, std::string_view(pending).substr(0, nl + 1));
      matched = !until_text.empty() &&
                std::string_view(pending).substr(0, nl).find(until_text) != std::string_view::npos;
      pending.erase(0, nl + 1);
      ++received;
      for (const auto& [count, line] : after) {
        if (count == received) write_all(write_fd, line);
      }
    }
  }
  return exit_code;
}
