#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/run/installation.hpp"

namespace quarn {

// Where a manifest file goes: the install directory joined with the path's components. Refused
// with PathTraversal (carrying the path as given): an absolute path, a ".." component, a path
// with no file name at all ("", ".", "./"), a NUL byte, a symbolically linked folder on the way,
// a link to a folder at the place itself, or a place whose real path lies outside the install
// directory. A link to a file standing at the place is removed, since the file will replace it.
std::expected<std::filesystem::path, ContentError> resolve_install_path(
    const Installation& installation, std::string_view relative);

// resolve_install_path for the many paths of one install directory, as a run validates its
// manifests before it changes anything: each folder on the way is looked at once, and the real
// path of each folder worked out once, so that a path costs what its own place needs rather
// than a walk of every folder above it. Not thread-safe.
class InstallPathResolver {
 public:
  explicit InstallPathResolver(const Installation& installation);
  std::expected<std::filesystem::path, ContentError> resolve(std::string_view relative);

 private:
  // A folder on the way, by its path below the install directory.
  enum class Folder { absent, linked, present };
  Folder folder(const std::filesystem::path& full, const std::string& key);
  const std::filesystem::path& real_root();
  std::optional<std::filesystem::path> real_folder(const std::filesystem::path& full,
                                                   const std::string& key);

  const Installation& installation_;
  std::unordered_map<std::string, Folder> folders_;
  std::unordered_map<std::string, std::optional<std::filesystem::path>> real_folders_;
  std::optional<std::filesystem::path> real_root_;
};

}  // namespace quarn
