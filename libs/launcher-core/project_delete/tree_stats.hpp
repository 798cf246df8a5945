#pragma once

#include <cstdint>
#include <filesystem>

namespace orvane::core {

// The measure of a folder tree. Two measures are equal when all four numbers are.
struct TreeStats {
  std::uint64_t bytes = 0;       // sizes of everything that is not a folder
  std::uint64_t files = 0;       // entries that are not folders (links count, unfollowed)
  std::uint64_t dirs = 0;        // folders below the given one
  std::uint64_t unreadable = 0;  // folders and entries that could not be read
  bool operator==(const TreeStats&) const = default;
};

// Walks the tree below `folder` without following links; depth is limited only by memory.
TreeStats measure_tree(const std::filesystem::path& folder);

}  // namespace orvane::core
