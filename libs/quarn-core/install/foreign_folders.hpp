#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace quarn {

// Folders that belong to something other than the install being worked on (another game's
// install placed inside this one's folder): the engine's sweeps of stale files, empty folders and
// part files never go into them. Folders are known by their device and inode, so any spelling of
// a path, or a link to it, names the same folder; a folder that does not exist holds nothing.
class ForeignFolders {
 public:
  ForeignFolders() = default;
  explicit ForeignFolders(const std::vector<std::filesystem::path>& dirs);

  bool empty() const { return ids_.empty(); }
  // Whether `dir` itself (not followed when it is a link) is one of them.
  bool contains(const std::filesystem::path& dir) const;

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ids_;
};

}  // namespace quarn
