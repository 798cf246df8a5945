#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace orvane::testing {

// A running test peer (tests/fakes fake_game) with the lines it received, as it recorded them
// into a file of its own; killed and reaped when the object goes.
class RecordingPeer {
 public:
  RecordingPeer() = default;
  RecordingPeer(const RecordingPeer&) = delete;
  RecordingPeer& operator=(const RecordingPeer&) = delete;
  ~RecordingPeer() { kill(); }

  // "--record=FILE", which makes the peer record here what it receives.
  std::string record_argument() const;
  void started(pid_t pid) { pid_ = pid; }
  pid_t pid() const { return pid_; }

  std::vector<std::string> lines() const;
  bool wait_lines(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Waits for the peer to end on its own (it does at the end of its stream): its exit status,
  // -1 after a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void kill();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

// The entries of a folder such as /proc/self/task or /proc/self/fd (the listing's own
// descriptor left out).
std::size_t count_entries(const char* dir);

}  // namespace orvane::testing
