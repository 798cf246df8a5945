#include "orvane-ipc/identity/process_tree.hpp"

#include <unistd.h>

#include "orvane-ipc/identity/process_identity.hpp"
#include "orvane-ipc/identity/program_key.hpp"

namespace orvane::ipc {

namespace {

// Further than any chain of forks a program makes.
constexpr int kMaxGenerations = 64;

}  // namespace

TreeKey tree_root(std::int32_t pid, std::uint64_t start_time) {
  TreeKey root{pid, start_time};
  const auto own = read_program_key(pid);
  if (!own) return root;
  const auto self = static_cast<std::int32_t>(::getpid());
  for (int generation = 0; generation < kMaxGenerations; ++generation) {
    const auto parent = read_parent_pid(root.first);
    if (!parent || *parent <= 1 || *parent == self || *parent == root.first) break;
    if (read_program_key(*parent) != own) break;
    const auto started = read_process_start_time(*parent);
    // A parent that started after its child is a reused pid, not the child's parent.
    if (!started || *started > root.second) break;
    root = {*parent, *started};
  }
  return root;
}

}  // namespace orvane::ipc
