#pragma once

#include <cstdint>
#include <utility>

namespace orvane::ipc {

// A process tree on the channel: the process at its root, as (pid, start time).
using TreeKey = std::pair<std::int32_t, std::uint64_t>;

// The tree a process belongs to: the last of its parents, going up, that still runs the same
// executable file (the same device and inode) as the user's own, so that a process and the
// copies it forks of itself count as one. A parent that runs something else (a shell, a
// launcher, a desktop), cannot be read, or is this process, ends the climb.
TreeKey tree_root(std::int32_t pid, std::uint64_t start_time);

}  // namespace orvane::ipc
