#pragma once

#include <cstdint>
#include <string>

namespace orvane::ipc {

// The process behind a TCP peer, as read when it connected. A process is named by its pid
// together with its start time, so that a reused pid is never taken for the earlier process.
struct PeerProcess {
  std::int32_t pid = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot, as /proc/<pid>/stat gives it
  std::string image_name;        // the executable's file name; may be empty
  std::string image_path;        // the executable's path; may be empty
};

}  // namespace orvane::ipc
