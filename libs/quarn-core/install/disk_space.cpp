#include "quarn-core/install/disk_space.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "platform/fs/free_space.hpp"
#include "platform/text/byte_size.hpp"
#include "quarn-core/install/tree_walk.hpp"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// The disk space the regular files under `dir` take up, links not followed, foreign folders and
// unreadable entries left out. What is allocated, not the sizes: part files are made at their
// full size before their chunks arrive.
std::uint64_t bytes_held(const fs::path& dir, const ForeignFolders& foreign) {
  std::uint64_t total = 0;
  walk_install_tree(dir, foreign, [&](const TreeEntry& e) {
    struct stat own {};
    if (fs::is_regular_file(e.status) && ::lstat(e.path.c_str(), &own) == 0)
      total += static_cast<std::uint64_t>(own.st_blocks) * 512;
  });
  return total;
}

}  // namespace

std::expected<void, ContentError> check_disk_space(const Installation& installation,
                                                   const std::vector<LoadedDepot>& depots,
                                                   const ForeignFolders& foreign) {
  std::uint64_t install_size = 0;
  for (const auto& d : depots) {
    for (const auto& f : d.manifest.files) {
      if (applies_to(f, installation.platform())) install_size += f.size;
    }
  }
  const fs::path& dir = installation.install_dir();
  const std::uint64_t held = bytes_held(dir, foreign);
  if (install_size <= held) return {};
  const std::uint64_t needed = install_size - held;
  const auto free = orvane::platform::fs::free_space(dir);
  if (!free || *free >= needed) return {};
  namespace text = orvane::platform::text;
  return std::unexpected(
      ContentError::io(std::make_error_code(std::errc::no_space_on_device),
                       fmt::format("the install needs {} more and {} is free",
                                   text::byte_size(needed), text::byte_size(*free))));
}

}  // namespace quarn
