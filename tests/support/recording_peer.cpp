/*
 * Follows a child process through the file it records to and through its pid, and counts folder
 * entries. Both waits poll; once the child is reaped, pid_ becomes -1.
 */
#include "support/recording_peer.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string_view>

#include "support/eventually.hpp"

namespace orvane::testing {

std::string RecordingPeer::record_argument() const {
  return "--record=" + (dir_ / "record").string();
}

std::vector<std::string> RecordingPeer::lines() const {
  std::vector<std::string> out;
  std::ifstream in(dir_ / "record", std::ios::binary);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool RecordingPeer::wait_lines(std::size_t n, std::chrono::milliseconds limit) const {
  return eventually([&] { return lines().size() >= n; }, limit);
}

std::optional<int> RecordingPeer::wait_exit(std::chrono::milliseconds limit) {
  int status = 0;
  // On a timeout pid_ is kept, so kill() can still end and reap the peer.
  if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return {};
  // Keeps a later kill() from signalling a pid the system may have given to another process.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RecordingPeer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::size_t count_entries(const char* dir) {
  std::size_t n = 0;
  DIR* d = ::opendir(dir);
  while (const dirent* e = ::readdir(d)) n += e->d_name[0] == '.' ? 0 : 1;
  ::closedir(d);
  // Listing /proc/self/fd shows the descriptor opendir holds, hence one less for exactly that
  // path.
  return n - (std::string_view(dir) == "/proc/self/fd" ? 1 : 0);
}

}  // namespace orvane::testing
