#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/unique_fd.hpp"

namespace orvane::self_update {

// Where an install may make its private folder, in order: the system's temporary folder, the
// user's cache folder, and the folder of the install target.
std::vector<std::filesystem::path> temp_folder_candidates(const std::filesystem::path& target);

// Removes the private folders that a launcher killed or crashed part-way left in the candidate
// folders for `target`: folders (never links) of this user's, named as PrivateFolder::make names
// them, that no live PrivateFolder holds locked and that were last changed longer than
// `older_than` ago. Gives how many it removed.
std::size_t sweep_stale_private_folders(const std::filesystem::path& target,
                                        std::chrono::seconds older_than);

// A folder made by mkdtemp (0700, a name no one else holds) and removed with everything in it
// when this goes away, unless kept. It is held locked (flock) while this lives, so that a sweep
// of another start leaves it alone.
class PrivateFolder {
 public:
  // None when the folder cannot be made in `parent`.
  static std::optional<PrivateFolder> make(const std::filesystem::path& parent);
  PrivateFolder(PrivateFolder&& o) noexcept : path_(std::move(o.path_)), lock_(std::move(o.lock_)) {
    o.path_.clear();
  }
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
  platform::fs::UniqueFd lock_;
};

}  // namespace orvane::self_update
