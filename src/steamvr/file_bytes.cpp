/*
 * Reads and writes whole files, turning a failed read into an errno and a failed write into a
 * text. Both ways of writing share one helper: writing in place stops once the bytes are handed
 * over, while replacing fills a temporary file, flushes it and renames it over the target. Other
 * programs then see the target either wholly old or wholly new.
 */
#include "steamvr/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/error/context_error.hpp"
#include "platform/fs/bounded_read.hpp"
#include "platform/fs/file_io.hpp"

namespace orvane::steamvr {

namespace pfs = platform::fs;

namespace {

constexpr std::string_view kNotRegular = "it is not a regular file";

}  // namespace

std::expected<std::string, int> read_file_bytes(const std::filesystem::path& path) {
  auto bytes = pfs::read_bounded(path, kMaxSteamFileBytes);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case pfs::BoundedReadError::Kind::too_large:
      return std::unexpected(EFBIG);
    case pfs::BoundedReadError::Kind::not_regular:
      return std::unexpected(EINVAL);
    case pfs::BoundedReadError::Kind::os:
      break;
  }
  // Other failures keep the errno the read reported, so ENOENT reaches callers that treat a
  // missing file as a case of its own.
  return std::unexpected(bytes.error().os_error);
}

std::string read_error_text(int error) {
  if (error == EINVAL) return std::string(kNotRegular);
  return platform::os_error_text(error);
}

namespace {

std::expected<void, std::string> write_to(const std::filesystem::path& path, std::string_view bytes,
                                          bool flush) {
  // Without O_NONBLOCK a named pipe in the file's place would hold this thread until a reader
  // came; with it, one that nobody reads fails at once (ENXIO) and one that somebody holds open
  // is seen for what it is below.
  auto fd = pfs::open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (!fd) {
    if (errno == ENXIO) return std::unexpected(std::string(kNotRegular));
    return std::unexpected(platform::os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(platform::os_error_text(errno));
  // Checked on the descriptor after opening, so it judges the file that was really opened, not
  // what the path may name a moment later.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegular));
  if (!pfs::write_all(fd.get(), bytes)) return std::unexpected(platform::os_error_text(errno));
  if (flush && ::fsync(fd.get()) != 0) return std::unexpected(platform::os_error_text(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_in_place(const std::filesystem::path& path,
                                                     std::string_view bytes) {
  return write_to(path, bytes, false);
}

std::expected<void, std::string> replace_through(const std::filesystem::path& temp,
                                                 const std::filesystem::path& target,
                                                 std::string_view bytes) {
  if (auto written = write_to(temp, bytes, true); !written) return written;
  // Must follow the flush: otherwise a power loss could leave the target's name on a file whose
  // bytes never reached the disk.
  if (std::rename(temp.c_str(), target.c_str()) != 0)
    return std::unexpected(platform::os_error_text(errno));
  // No result is looked at here: the target already holds the new bytes.
  pfs::sync_dir(target.parent_path());
  return {};
}

}  // namespace orvane::steamvr
