#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quarn {

// A folder as the file system knows it: its device and inode. Two paths that show one folder
// (a bind mount of it, a link to it) give the same identity, whatever their text.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  auto operator<=>(const FolderIdentity&) const = default;
};

// The identity of `dir`, links followed; none when it cannot be read.
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& dir);

// The identities of `dir` and of each of its parents that can be read, innermost first, the
// parents taken from its absolute path with its links resolved.
std::vector<FolderIdentity> identity_chain(const std::filesystem::path& dir);

}  // namespace quarn
