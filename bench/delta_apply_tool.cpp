// The engine's delta appliers as a command, for timing beside `rdiff patch` and `bspatch` as
// whole processes:
//
//   delta_apply_tool rsync|bsdiff BASE DELTA NEW
//
// rsync: the base is read at offsets (nothing of it held), the delta read in pieces, the result
// streamed into NEW through one 1 MiB piece and hashed on the way, as the install run's apply
// job does. bsdiff: base and patch in memory, as its format needs (read into buffers that are
// not cleared first, as the install's file check reads the base), the result streamed into NEW
// and hashed the same way.
// Prints the result's BLAKE3; exits 1 when the delta does not apply.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/delta/bsdiff.hpp"
#include "platform/delta/rsync.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/hash/blake3.hpp"
#include "platform/memory/byte_buffer.hpp"
#include "quarn-core/delta/hashing_writer.hpp"

namespace {

namespace delta = orvane::platform::delta;
namespace pfs = orvane::platform::fs;
constexpr std::size_t kPiece = std::size_t{1} << 20;

bool read_whole(const char* path, orvane::platform::memory::ByteBuffer& out) {
  const pfs::UniqueFd fd = pfs::open_file(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return false;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        pfs::read_some(fd.get(), reinterpret_cast<char*>(out.data() + done), out.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: delta_apply_tool rsync|bsdiff BASE DELTA NEW\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  const pfs::UniqueFd out = pfs::open_file(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (!out) {
    fmt::print(stderr, "cannot write {}\n", argv[4]);
    return 2;
  }
  quarn::HashingWriter w(out.get(), kPiece);
  constexpr std::uint64_t kBound = std::uint64_t{1} << 40;
  if (mode == "rsync") {
    const pfs::UniqueFd base = pfs::open_file(argv[2], O_RDONLY | O_CLOEXEC);
    const pfs::UniqueFd patch = pfs::open_file(argv[3], O_RDONLY | O_CLOEXEC);
    if (!base || !patch) {
      fmt::print(stderr, "cannot read {} or {}\n", argv[2], argv[3]);
      return 2;
    }
    auto r = delta::apply_rsync_delta(delta::RsyncBase::file(base.get()),
                                      delta::RsyncDelta::file(patch.get()), kBound,
                                      [&](std::span<const std::uint8_t> p) { return w.take(p); });
    if (!r || !w.flush()) {
      fmt::print(stderr, "rsync delta did not apply: {}\n",
                 r ? "write failed" : r.error().message());
      return 1;
    }
  } else if (mode == "bsdiff") {
    orvane::platform::memory::ByteBuffer base, patch;
    if (!read_whole(argv[2], base) || !read_whole(argv[3], patch)) {
      fmt::print(stderr, "cannot read {} or {}\n", argv[2], argv[3]);
      return 2;
    }
    auto r = delta::apply_bsdiff_patch(base, patch, kBound,
                                       [&](std::span<const std::uint8_t> p) { return w.take(p); });
    if (!r || !w.flush()) {
      fmt::print(stderr, "bsdiff patch did not apply\n");
      return 1;
    }
  } else {
    return 2;
  }
  fmt::print("{}\n", orvane::platform::hash::to_hex(w.digest()));
  return 0;
}
