#include "ipc/launched_program.hpp"

#include <unistd.h>

#include "app/app_state.hpp"
#include "orvane-ipc/identity/peer_process.hpp"
#include "orvane-ipc/identity/process_identity.hpp"

namespace orvane::ipc {

namespace {

// How far up the parents are followed: further than any launcher, bootstrapper and game chain.
constexpr int kMaxGenerations = 64;

}  // namespace

bool started_by_launcher(const AppState& state, const PeerProcess& process) {
  if (state.eac_handoffs.expects(process.image_name)) return true;
  const std::int32_t self = ::getpid();
  std::int32_t pid = process.pid;
  // A started game stays our child until its watcher has reaped it, so its pid is not reused
  // while it is on the list.
  for (int generation = 0; generation < kMaxGenerations && pid > 1 && pid != self; ++generation) {
    if (state.started_games.contains(pid)) return true;
    const auto parent = read_parent_pid(pid);
    if (!parent || *parent == pid) break;
    pid = *parent;
  }
  return false;
}

}  // namespace orvane::ipc
