#include "platform/fs/free_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>

namespace orvane::platform::fs {

namespace {

// The file system's figures for `path`, or for its nearest existing ancestor.
std::optional<struct statvfs> figures_of(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  while (true) {
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) == 0) return st;
    // Only a folder that is not there yet sends the question up to its parent.
    if ((errno != ENOENT && errno != ENOTDIR) || !p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
}

}  // namespace

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
  const auto st = figures_of(path);
  if (!st) return std::nullopt;
  return static_cast<std::uint64_t>(st->f_bavail) * static_cast<std::uint64_t>(st->f_frsize);
}

std::optional<std::uint64_t> free_files(const std::filesystem::path& path) {
  const auto st = figures_of(path);
  if (!st || st->f_files == 0) return std::nullopt;
  return static_cast<std::uint64_t>(st->f_favail);
}

}  // namespace orvane::platform::fs
