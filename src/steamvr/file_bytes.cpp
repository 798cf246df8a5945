#include "steamvr/file_bytes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/error/context_error.hpp"
#include "platform/fs/bounded_read.hpp"
#include "platform/fs/file_io.hpp"

namespace orvane::steamvr {

namespace pfs = platform::fs;

std::expected<std::string, int> read_file_bytes(const std::filesystem::path& path) {
  auto bytes = pfs::read_bounded(path, kMaxSteamFileBytes, pfs::FileKinds::any);
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind == pfs::BoundedReadError::Kind::too_large) return std::unexpected(EFBIG);
  return std::unexpected(bytes.error().os_error);
}

namespace {

std::expected<void, std::string> write_to(const std::filesystem::path& path, std::string_view bytes,
                                          bool flush) {
  auto fd = pfs::open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(platform::os_error_text(errno));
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
  if (std::rename(temp.c_str(), target.c_str()) != 0)
    return std::unexpected(platform::os_error_text(errno));
  pfs::sync_dir(target.parent_path());
  return {};
}

}  // namespace orvane::steamvr
