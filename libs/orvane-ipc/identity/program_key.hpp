#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace orvane::ipc {

// A program: the executable file (device and inode) one user runs. Every copy of it counts as
// the same program however it was started, whether its parent still runs or it left it as a
// daemon does; so every script of one interpreter is one program too.
struct ProgramKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t user = 0;
  auto operator<=>(const ProgramKey&) const = default;
};

// The program a process runs; none when its executable or its owner cannot be read.
std::optional<ProgramKey> read_program_key(std::int32_t pid);

// The program of the process that started at `start_time`, with the processes whose executable
// cannot be read (gone, or hidden from their own user by making themselves undumpable) counted
// as one program of their user, so that hiding it escapes nothing.
ProgramKey program_key(std::int32_t pid, std::uint64_t start_time);

}  // namespace orvane::ipc
