#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvane::platform::fs {

// A folder as the file system knows it: its device and inode. Two paths that show one folder
// (a bind mount of it, a link to it) give the same identity, whatever their text.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  auto operator<=>(const FolderIdentity&) const = default;
};

// The identity of `dir`, links followed; none when it cannot be read or is no folder.
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& dir);

// The form folders are compared in by path: absolute, symbolic links of the existing part
// resolved, no "." or ".." and no trailing "/".
std::filesystem::path folder_key(const std::filesystem::path& dir);

// Whether `inner` is `outer` or lies inside it, component by component (compare folder keys).
bool folder_holds(const std::filesystem::path& outer, const std::filesystem::path& inner);

// The identities of `dir` and of each of its parents that can be read, innermost first, the
// parents taken from its folder key.
std::vector<FolderIdentity> identity_chain(const std::filesystem::path& dir);

// One folder as the guards compare it, read once: its key, its identity when it exists, and the
// identities of it and its parents.
struct FolderPlace {
  std::filesystem::path key;
  std::optional<FolderIdentity> identity;
  std::vector<FolderIdentity> chain;
};
FolderPlace folder_place(const std::filesystem::path& dir);

// How folder `a` stands to folder `b`, by path or by identity: the same folder, holding it, or
// lying inside it; none when neither holds the other. A bind mount of a folder is that folder.
enum class FolderRelation { same, holds, inside };
std::optional<FolderRelation> folder_relation(const FolderPlace& a, const FolderPlace& b);

}  // namespace orvane::platform::fs
