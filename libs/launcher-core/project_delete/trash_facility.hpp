#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::core {

// What became of a folder handed to the trash.
struct TrashMove {
  enum class Kind {
    Moved,
    Failed,    // text: the move's error; part of the folder may have moved
    NotTaken,  // text: why the trash did not take the folder; nothing was moved
  };
  Kind kind;
  std::string text;
};

// Where a deleted project goes, and how it is removed for good when it cannot go there.
class TrashFacility {
 public:
  virtual ~TrashFacility() = default;
  // The place's name as messages use it.
  virtual std::string name() const = 0;
  // None when the place can take the folder, else why not.
  virtual std::optional<std::string> check(const std::filesystem::path& folder,
                                           std::uint64_t bytes) const = 0;
  virtual TrashMove move_to_trash(const std::filesystem::path& folder) const = 0;
  virtual std::expected<void, std::string> delete_for_good(
      const std::filesystem::path& folder) const = 0;
};

// The freedesktop.org trash of the user's desktop, reached through GIO; no state.
class DesktopTrash final : public TrashFacility {
 public:
  std::string name() const override { return "Trash"; }
  // find_trash_for_path, and a drive the desktop trash counts as the system's own.
  std::optional<std::string> check(const std::filesystem::path& folder,
                                   std::uint64_t bytes) const override;
  // NotTaken, with nothing touched, when find_trash_for_path gives a reason or the desktop's
  // trash answers that it does not support the folder while the folder is still in place.
  TrashMove move_to_trash(const std::filesystem::path& folder) const override;
  std::expected<void, std::string> delete_for_good(
      const std::filesystem::path& folder) const override;
};

// None when a freedesktop trash serves the path's drive (the home trash, or a ".Trash-<uid>"
// or ".Trash" folder at the drive's top, or a top where one can be made); else the reason.
std::optional<std::string> find_trash_for_path(const std::filesystem::path& path);

// The text of a refusal to remove a tree with another drive mounted inside it.
std::string mounted_inside_text(const std::string& mount_point);

}  // namespace orvane::core
