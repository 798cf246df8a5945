#include "orvane-ipc/identity/program_root.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "orvane-ipc/identity/process_identity.hpp"

namespace orvane::ipc {

namespace {

// Further than any chain of forks a program makes.
constexpr int kMaxGenerations = 64;

struct Running {
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  bool operator==(const Running&) const = default;
};

// The executable file a process runs and the user it runs as; none when either is unreadable.
std::optional<Running> running(std::int32_t pid) {
  struct stat exe {};
  struct stat dir {};
  if (::stat(fmt::format("/proc/{}/exe", pid).c_str(), &exe) != 0) return std::nullopt;
  if (::stat(fmt::format("/proc/{}", pid).c_str(), &dir) != 0) return std::nullopt;
  return Running{exe.st_dev, exe.st_ino, dir.st_uid};
}

}  // namespace

ProgramKey program_root(std::int32_t pid, std::uint64_t start_time) {
  ProgramKey root{pid, start_time};
  const auto own = running(pid);
  if (!own) return root;
  const auto self = static_cast<std::int32_t>(::getpid());
  for (int generation = 0; generation < kMaxGenerations; ++generation) {
    const auto parent = read_parent_pid(root.first);
    if (!parent || *parent <= 1 || *parent == self || *parent == root.first) break;
    if (running(*parent) != own) break;
    const auto started = read_process_start_time(*parent);
    // A parent that started after its child is a reused pid, not the child's parent.
    if (!started || *started > root.second) break;
    root = {*parent, *started};
  }
  return root;
}

}  // namespace orvane::ipc
