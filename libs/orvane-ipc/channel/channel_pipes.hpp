#pragma once

#include <expected>
#include <string>
#include <system_error>

#include "platform/fs/unique_fd.hpp"

namespace orvane::platform::process {
struct Command;
}

namespace orvane::ipc {

// The pipe pair of one started game. Every end is close-on-exec from the moment it exists; only
// the game's two ends are made inheritable, in the game's own process, just before exec.
struct ChannelPipes {
  std::string argument;                   // "--orvane-launcher-ipc=<child read>,<child write>"
  platform::fs::UniqueFd launcher_write;  // pipe 1: the launcher writes its frames here
  platform::fs::UniqueFd launcher_read;   // pipe 2: the launcher reads the game's frames here
  platform::fs::UniqueFd child_read;      // pipe 1: the game reads from it
  platform::fs::UniqueFd child_write;     // pipe 2: the game writes to it
};

struct LauncherEnds {
  platform::fs::UniqueFd write;
  platform::fs::UniqueFd read;
};

std::expected<ChannelPipes, std::error_code> create_channel_pipes();
// Registers the step that clears close-on-exec on the game's two ends in the child.
void pass_child_fds(const ChannelPipes& pipes, platform::process::Command& command);
// After the spawn: the game holds the only copies of its ends.
void close_child_ends(ChannelPipes& pipes);
LauncherEnds take_launcher_ends(ChannelPipes&& pipes);

}  // namespace orvane::ipc
