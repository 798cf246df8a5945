#include "quarn-core/verify/apply_file_permissions.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "quarn-core/verify/own_copy.hpp"

namespace quarn {

namespace {

ContentError os_error() {
  return ContentError::io(std::error_code(errno, std::generic_category()));
}

}  // namespace

std::expected<void, ContentError> apply_file_permissions(const std::filesystem::path& path,
                                                         const FilePermissions& permissions) {
  if (!permissions.executable && !permissions.readonly) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error());
  const mode_t now = st.st_mode & 07777;
  mode_t mode = now;
  if (permissions.executable) mode = *permissions.executable ? 0755 : 0644;
  if (permissions.readonly) mode = *permissions.readonly ? (mode & ~mode_t{0222}) : (mode | 0200);
  if (mode == now) return {};
  // A mode belongs to the inode: a game file with another name (a hard link of the player's)
  // gets one of its own first, so that the other name keeps its mode.
  struct stat own {};
  if (::lstat(path.c_str(), &own) == 0 && S_ISREG(own.st_mode) && own.st_nlink > 1)
    return take_own_copy(path, mode);
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(os_error());
  return {};
}

bool permissions_differ(const std::filesystem::path& path, const FilePermissions& permissions) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (permissions.executable && *permissions.executable != ((st.st_mode & 0111) != 0)) return true;
  if (permissions.readonly && *permissions.readonly != ((st.st_mode & 0222) == 0)) return true;
  return false;
}

}  // namespace quarn
