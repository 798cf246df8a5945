#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::self_update {

// Where an install may make its private folder, in order: the system's temporary folder, the
// user's cache folder, and the folder of the install target.
std::vector<std::filesystem::path> temp_folder_candidates(const std::filesystem::path& target);

// A folder made by mkdtemp (0700, a name no one else holds) and removed with everything in it
// when this goes away, unless kept.
class PrivateFolder {
 public:
  // None when the folder cannot be made in `parent`.
  static std::optional<PrivateFolder> make(const std::filesystem::path& parent);
  PrivateFolder(PrivateFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PrivateFolder& operator=(PrivateFolder&& o) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  ~PrivateFolder();

  const std::filesystem::path& path() const { return path_; }
  // Leaves the folder in place when this goes away.
  void keep() { path_.clear(); }

 private:
  explicit PrivateFolder(std::filesystem::path p) : path_(std::move(p)) {}
  void remove() noexcept;
  std::filesystem::path path_;
};

}  // namespace orvane::self_update
