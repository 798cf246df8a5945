#include "kiv-core/fs/removal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "kiv-core/fs/dir_listing.hpp"
#include "platform/error/context_error.hpp"

namespace kiv {

namespace {

constexpr std::chrono::milliseconds kPauses[] = {
    std::chrono::milliseconds(50),  std::chrono::milliseconds(100),
    std::chrono::milliseconds(200), std::chrono::milliseconds(400),
    std::chrono::milliseconds(800), std::chrono::milliseconds(1600)};

void sleep_for(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
}

std::error_code errno_code(int e) {
  return {e, std::generic_category()};
}

}  // namespace

std::expected<void, std::error_code> make_writable(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno_code(errno));
  if ((st.st_mode & 0222) != 0) return {};
  // Links carry no permissions of their own on Linux; chmod would change their target.
  if (S_ISLNK(st.st_mode)) return {};
  if (::chmod(path.c_str(), (st.st_mode & 07777) | 0200) != 0) {
    return std::unexpected(errno_code(errno));
  }
  return {};
}

std::expected<void, KivError> remove_file_or_empty_dir(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int unlink_error = errno;
  if (unlink_error == ENOENT) return {};
  if (::rmdir(path.c_str()) == 0) return {};
  return std::unexpected(io_error(path, unlink_error));
}

std::expected<void, KivError> force_remove_file(const std::filesystem::path& path) {
  (void)make_writable(path);
  return remove_file_or_empty_dir(path);
}

std::expected<void, KivError> remove_path_retrying(const std::filesystem::path& path) {
  return detail::remove_path_retrying(path, sleep_for);
}

std::expected<void, KivError> rename_retrying(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  return detail::rename_retrying(from, to, sleep_for);
}

namespace detail {

std::expected<void, KivError> remove_path_retrying(const std::filesystem::path& path, Pause pause) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(io_error(path, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    (void)make_writable(path);
    return remove_file_or_empty_dir(path);
  }
  std::error_code ec;
  // remove_all deletes links inside the tree without following them.
  std::filesystem::remove_all(path, ec);
  if (!ec) return {};

  for (const auto& entry : list_dir_entries(path)) (void)make_writable(entry);
  (void)make_writable(path);

  for (const auto wait : kPauses) {
    ec.clear();
    std::filesystem::remove_all(path, ec);
    if (!ec) return {};
    if (ec == std::errc::no_such_file_or_directory) return std::unexpected(io_error(path, ec));
    pause(wait);
  }
  return std::unexpected(io_error(path, ec));
}

std::expected<void, KivError> rename_retrying(const std::filesystem::path& from,
                                              const std::filesystem::path& to, Pause pause) {
  int last = 0;
  for (const auto wait : kPauses) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    last = errno;
    if (last == ENOENT) break;
    pause(wait);
  }
  return std::unexpected(
      KivError::Refused{fmt::format("cannot move {} to {}: {}", from.string(), to.string(),
                                    orvane::platform::os_error_text(last))});
}

}  // namespace detail

}  // namespace kiv
