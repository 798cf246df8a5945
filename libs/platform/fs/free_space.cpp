#include "platform/fs/free_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>

namespace orvane::platform::fs {

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  while (true) {
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) == 0)
      return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    // Only a folder that is not there yet sends the question up to its parent.
    if ((errno != ENOENT && errno != ENOTDIR) || !p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
}

}  // namespace orvane::platform::fs
