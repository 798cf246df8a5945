#include "updates/run_failure_message.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/text/utf8.hpp"
#include "updates/quarantine_message.hpp"

namespace orvane::updates {

namespace {

bool is(const std::error_code& ec, int value) {
  return ec.category() == std::generic_category() && ec.value() == value;
}

bool disk_full(const std::error_code& ec) {
  return is(ec, ENOSPC) || is(ec, EDQUOT);
}

// A write the folder refuses, as opposed to a file another program holds.
bool refused_write(const std::error_code& ec) {
  for (int e : {EACCES, EPERM, ELOOP, ENOTDIR, EISDIR, ENAMETOOLONG, EINVAL, EROFS}) {
    if (is(ec, e)) return true;
  }
  return false;
}

}  // namespace

std::string describe_run_failure(const quarn::ContentError& error,
                                 const std::filesystem::path& install_dir) {
  const std::string dir = platform::text::to_utf8_lossy(install_dir.native());
  if (error.kind() == quarn::ContentError::Kind::io) {
    const std::error_code& ec = error.io_error();
    if (disk_full(ec)) {
      // The system's text, or the engine's own when it refused before writing.
      return fmt::format(
          "Not enough disk space to install into {}: {}. Free some space, then "
          "try again.",
          dir, error.detail());
    }
    if (is(ec, EROFS)) {
      return fmt::format("install directory {} exists but is not writable: {}", dir,
                         platform::os_error_text(ec));
    }
  }
  if (error.kind() == quarn::ContentError::Kind::quarantined) {
    const auto& files = error.files();
    const bool all_refused =
        !files.empty() &&
        std::all_of(files.begin(), files.end(), [](const auto& f) { return refused_write(f.io); });
    if (!all_refused) return format_quarantine_message(files);
    const std::string more = files.size() >= 2 ? fmt::format(" and {} more", files.size() - 1) : "";
    return fmt::format(
        "Couldn't write {} ({}){} in {}. The install folder does not let the launcher write "
        "there: check its permissions, then choose Repair.",
        files[0].path, platform::os_error_text(files[0].io), more, dir);
  }
  return fmt::format("updater.update: {}", error.message());
}

}  // namespace orvane::updates
