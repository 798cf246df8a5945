#include "kiv-core/fs/removal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "kiv-core/fs/dir_listing.hpp"
#include "platform/error/context_error.hpp"
#include "platform/fs/folder_guard.hpp"
#include "platform/fs/tree_removal.hpp"
#include "platform/text/utf8.hpp"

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

namespace pfs = orvane::platform::fs;

std::string shown(const std::filesystem::path& p) {
  return orvane::platform::text::to_utf8_lossy(p.native());
}

// Why a folder may not be removed at all: checked before anything of it goes, so that a drive
// or a bind mount inside (another folder's files) leaves the whole tree as it was.
std::optional<KivError> removal_refusal_of(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return io_error(folder, ec);
  const auto refusal = pfs::guard_folder(absolute, {});
  if (!refusal) return std::nullopt;
  using Kind = pfs::FolderRefusal::Kind;
  switch (refusal->kind) {
    case Kind::mount_point:
      return KivError::Refused{fmt::format(
          "{} is another drive or a folder mounted there, which is never removed", shown(folder))};
    case Kind::holds_mount_point:
      return KivError::Refused{fmt::format(
          "{} holds {}, another drive or a folder mounted there, which is never removed",
          shown(folder), refusal->mount_point)};
    default:
      return KivError::Refused{
          fmt::format("{} is the root of the file system, which is never removed", shown(folder))};
  }
}

// One guarded removal of a folder tree; `retry` tells whether another attempt could go further.
std::expected<void, KivError> remove_tree_once(const std::filesystem::path& path, bool& retry) {
  retry = false;
  if (auto refused = removal_refusal_of(path)) return std::unexpected(std::move(*refused));
  auto removed = pfs::remove_tree_on_its_drive(path);
  if (removed) return {};
  const auto& stop = removed.error();
  if (stop.kind == pfs::RemovalStop::Kind::other_drive)
    return std::unexpected(KivError::Refused{stop.message()});
  retry = true;
  return std::unexpected(io_error(path, stop.error));
}

// One removal of whatever stands at `path`: a file (or link) as it is, a folder as a guarded tree;
// `retry` tells whether another attempt could go further.
std::expected<void, KivError> remove_path_once(const std::filesystem::path& path, bool& retry) {
  retry = false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(io_error(path, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    (void)make_writable(path);
    return remove_file_or_empty_dir(path);
  }
  return remove_tree_once(path, retry);
}

}  // namespace

std::optional<KivError> removal_refusal(const std::filesystem::path& folder) {
  return removal_refusal_of(folder);
}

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

std::expected<void, KivError> remove_path(const std::filesystem::path& path) {
  bool retry = false;
  return remove_path_once(path, retry);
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
  bool retry = false;
  auto removed = remove_path_once(path, retry);
  if (removed || !retry) return removed;

  // The listing walks whatever is mounted inside, so it waits for the guard to pass again.
  if (auto refused = removal_refusal(path)) return std::unexpected(std::move(*refused));
  for (const auto& entry : list_dir_entries(path)) (void)make_writable(entry);
  (void)make_writable(path);

  for (const auto wait : kPauses) {
    removed = remove_tree_once(path, retry);
    if (removed || !retry) return removed;
    pause(wait);
  }
  return removed;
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
