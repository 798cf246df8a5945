#include "orvane-ipc/identity/program_key.hpp"

#include <sys/stat.h>

#include <string>

#include <fmt/format.h>

#include "orvane-ipc/identity/process_identity.hpp"

namespace orvane::ipc {

namespace {

std::optional<std::uint32_t> owner(std::int32_t pid) {
  struct stat dir {};
  if (::stat(fmt::format("/proc/{}", pid).c_str(), &dir) != 0) return std::nullopt;
  return dir.st_uid;
}

}  // namespace

std::optional<ProgramKey> read_program_key(std::int32_t pid) {
  struct stat exe {};
  if (::stat(fmt::format("/proc/{}/exe", pid).c_str(), &exe) != 0) return std::nullopt;
  const auto user = owner(pid);
  if (!user) return std::nullopt;
  return ProgramKey{exe.st_dev, exe.st_ino, *user};
}

ProgramKey program_key(std::int32_t pid, std::uint64_t start_time) {
  auto key = read_program_key(pid);
  // Read after the executable: a pid taken by another process since reads nothing of it.
  if (key && process_started_at(pid, start_time)) return *key;
  // No file has inode 0: the key of no executable.
  return ProgramKey{0, 0, owner(pid).value_or(static_cast<std::uint32_t>(-1))};
}

}  // namespace orvane::ipc
