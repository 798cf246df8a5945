#include "quarn-core/verify/apply_file_permissions.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace quarn {

namespace {

ContentError os_error() {
  return ContentError::io(std::error_code(errno, std::generic_category()));
}

}  // namespace

std::expected<void, ContentError> apply_file_permissions(const std::filesystem::path& path,
                                                         const FilePermissions& permissions) {
  if (permissions.executable) {
    if (::chmod(path.c_str(), *permissions.executable ? 0755 : 0644) != 0)
      return std::unexpected(os_error());
  }
  if (permissions.readonly) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error());
    mode_t mode = st.st_mode & 07777;
    mode = *permissions.readonly ? (mode & ~mode_t{0222}) : (mode | 0200);
    if (::chmod(path.c_str(), mode) != 0) return std::unexpected(os_error());
  }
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
