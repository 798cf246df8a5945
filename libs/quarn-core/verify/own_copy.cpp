/*
 * Gives one name of a file a separate inode by copying its bytes to a part file and renaming that
 * over the name. The mode is set and the data flushed before the rename, so the path shows either
 * the old file or the finished copy. A failure up to and including the rename removes the part
 * file; after it only the folder remains to be flushed.
 */
#include "quarn-core/verify/own_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_flush.hpp"
#include "platform/fs/file_io.hpp"
#include "quarn-core/assemble/chunk_io.hpp"

namespace quarn {

namespace {

namespace pfs = orvane::platform::fs;

ContentError os_error() {
  return ContentError::io(std::error_code(errno, std::generic_category()));
}

// All of `in` into `out`: by the kernel where it can, else through a buffer.
bool copy_bytes(int in, int out) {
  bool any = false;
  for (;;) {
    // Null offsets make the call use and advance both files' own positions. The 1 GiB is only an
    // upper limit per call, so the loop runs until 0 marks the end.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    // The buffer loop takes over only when the kernel refuses this pair of files before the first
    // byte. An error after some progress is a real failure.
    if (any || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
      return false;
    break;
  }
  std::array<char, std::size_t{1} << 16> buffer{};
  for (;;) {
    const ssize_t n = pfs::read_some(in, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!pfs::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return false;
  }
}

}  // namespace

std::expected<void, ContentError> take_own_copy(const std::filesystem::path& path, mode_t mode) {
  // A symbolic link as the last part of the path fails here instead of being replaced by a copy of
  // its target.
  const pfs::UniqueFd in = pfs::open_file(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (!in) return std::unexpected(os_error());
  const std::filesystem::path part = part_path_of(path);
  auto out = open_part_file(part, O_WRONLY | O_CREAT | O_TRUNC);
  if (!out) return std::unexpected(ContentError::io(out.error()));
  const auto fail = [&part](ContentError e) -> std::expected<void, ContentError> {
    ::unlink(part.c_str());
    return std::unexpected(std::move(e));
  };
  // os_error() is evaluated before fail() runs, so the unlink inside cannot overwrite errno.
  // fchmod sets the mode exactly, whatever the umask took away at creation.
  if (!copy_bytes(in.get(), out->get()) || ::fchmod(out->get(), mode) != 0) return fail(os_error());
  // The name never stands for bytes not yet on the disk.
  if (auto flushed = flush_file(out->get()); !flushed) return fail(std::move(flushed.error()));
  if (out->close() != 0) return fail(os_error());
  if (auto r = replace_file(part, path); !r) return fail(ContentError::io(r.error()));
  // The file's new inode is the game's only once its folder's entry is on the disk.
  const std::filesystem::path folder = path.parent_path();
  // The part file has become the file itself by now, so this failure does not go through fail().
  if (const std::error_code ec = pfs::flush_folder(folder)) {
    return std::unexpected(
        ContentError::io(ec, fmt::format("{}: flushing the folder to the disk failed: {}",
                                         folder.string(), orvane::platform::os_error_text(ec))));
  }
  return {};
}

}  // namespace quarn
