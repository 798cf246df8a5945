#include "quarn-core/hash/hash_existing_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/file_io.hpp"
#include "quarn-core/hash/parallel_blake3.hpp"

namespace quarn {

namespace {

namespace pfs = orvane::platform::fs;

}  // namespace

std::optional<Digest> hash_existing_file(const std::filesystem::path& path) {
  // Non-blocking open, so that a FIFO left at the path cannot hang the job; only regular files
  // are hashed (a device would never end).
  const pfs::UniqueFd fd = pfs::open_file(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  // Pieces are read with positional reads on several threads rather than through a mapping:
  // reading from the page cache beats taking its page faults, and a file that shrinks while it
  // is hashed is a failed read instead of a SIGBUS.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto digest = blake3_parallel_file(fd.get(), size);
  if (!digest) return std::nullopt;
  // A file that grew meanwhile is not the content that was hashed.
  char extra = 0;
  if (::pread(fd.get(), &extra, 1, static_cast<off_t>(size)) != 0) return std::nullopt;
  return digest;
}

}  // namespace quarn
