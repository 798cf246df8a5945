#include "launcher-core/fs/ensure_dir_writable.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "platform/error/os_reason.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file_io.hpp"

namespace orvane::core {

namespace {

// A fresh name for every probe, created exclusively and never through a link: a fixed name
// would let anyone who can plant a symbolic link in the folder have us create or truncate the
// file it points to.
constexpr const char* kProbePrefix = ".orvane-write-test";
// Another process would have to pick the same 12 random characters; retrying covers it anyway.
constexpr int kProbeAttempts = 4;

// Gives 0 once a probe has been created and removed again, else the error number.
int probe(const std::filesystem::path& dir) {
  int err = 0;
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    const std::filesystem::path path = dir / platform::fs::unique_name(kProbePrefix, "");
    const platform::fs::UniqueFd fd = platform::fs::open_file(
        path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    err = fd ? 0 : errno;
    if (fd) {
      ::unlink(path.c_str());  // a probe that cannot be removed does not make the folder unusable
      return 0;
    }
    if (err != EEXIST) break;
  }
  return err;
}

}  // namespace

std::expected<void, std::string> ensure_dir_writable(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(fmt::format("failed to create install directory {}: {}", dir.string(),
                                       platform::os_reason(ec)));
  }
  if (const int err = probe(dir); err != 0) {
    return std::unexpected(fmt::format("install directory {} exists but is not writable: {}",
                                       dir.string(), platform::os_reason(err)));
  }
  return {};
}

}  // namespace orvane::core
