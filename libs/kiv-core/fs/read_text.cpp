#include "kiv-core/fs/read_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fs/file_io.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

std::expected<std::string, KivError> read_text_file(const std::filesystem::path& path) {
  namespace pfs = orvane::platform::fs;
  const pfs::UniqueFd fd = pfs::open_file(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(io_error(path, errno));
  std::string out;
  // Room for the whole file at once: a growing string would hold a large file twice meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = pfs::read_some(fd.get(), buf, sizeof buf);
    if (n < 0) return std::unexpected(io_error(path, errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (!orvane::platform::text::is_valid_utf8(out)) {
    return std::unexpected(KivError::Io{path, "stream did not contain valid UTF-8"});
  }
  return out;
}

bool is_file_at(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace kiv
