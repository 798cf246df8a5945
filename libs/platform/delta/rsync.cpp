#include "platform/delta/rsync.hpp"

#include <librsync.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace orvane::platform::delta {

namespace {

using Kind = DeltaApplyError::Kind;

constexpr std::size_t kOutPiece = std::size_t{1} << 20;
// A delta read from a file comes in pieces of this size; librsync keeps what a command needs
// across them.
constexpr std::size_t kInPiece = std::size_t{1} << 18;

struct JobFree {
  void operator()(rs_job_t* j) const { rs_job_free(j); }
};

// Copy commands from memory point librsync at the base's own bytes (it copies them once, into
// the output piece); from a file they are read straight into the output piece.
rs_result copy_from_base(void* opaque, rs_long_t pos, size_t* len, void** buf) {
  const auto& base = *static_cast<const RsyncBase*>(opaque);
  if (pos < 0) return RS_INPUT_ENDED;
  if (base.fd < 0) {
    if (static_cast<std::uint64_t>(pos) >= base.bytes.size()) return RS_INPUT_ENDED;
    const auto offset = static_cast<std::size_t>(pos);
    *len = std::min(*len, base.bytes.size() - offset);
    *buf = const_cast<std::uint8_t*>(base.bytes.data() + offset);  // only read by librsync
    return RS_DONE;
  }
  while (true) {
    const ssize_t got = ::pread(base.fd, *buf, *len, static_cast<off_t>(pos));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return RS_IO_ERROR;
    if (got == 0) return RS_INPUT_ENDED;  // the copy reaches past the base's end
    *len = static_cast<std::size_t>(got);
    return RS_DONE;
  }
}

void quiet(rs_loglevel, char const*) {}

DeltaApplyError malformed(std::string text) {
  return DeltaApplyError{Kind::malformed, std::move(text)};
}

// Up to `n` bytes of the file at its offset, fewer only at its end; -1 on an error.
ssize_t read_full(int fd, char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

DeltaApplyError read_failed() {
  return DeltaApplyError{Kind::malformed,
                         fmt::format("rsync delta: cannot be read: {}", std::strerror(errno))};
}

}  // namespace

bool is_rsync_delta(std::span<const std::uint8_t> delta) {
  return delta.size() >= 4 && delta[0] == 0x72 && delta[1] == 0x73 && delta[2] == 0x02 &&
         delta[3] == 0x36;
}

std::expected<std::uint64_t, DeltaApplyError> apply_rsync_delta(const RsyncBase& base,
                                                                const RsyncDelta& delta,
                                                                std::uint64_t max_output,
                                                                const DeltaSink& sink) {
  static std::once_flag quieted;
  // librsync reports its errors on standard error; ours go into the returned error instead.
  std::call_once(quieted, [] { rs_trace_to(quiet); });

  rs_buffers_t io{};
  std::unique_ptr<char[]> in;
  if (delta.fd >= 0) {
    // Not zero-filled: every byte is read into it before librsync sees it.
    in.reset(new char[kInPiece]);
    const ssize_t n = read_full(delta.fd, in.get(), kInPiece);
    if (n < 0) return std::unexpected(read_failed());
    io.next_in = in.get();
    io.avail_in = static_cast<std::size_t>(n);
    io.eof_in = static_cast<std::size_t>(n) < kInPiece;
  } else {
    io.next_in = const_cast<char*>(reinterpret_cast<const char*>(delta.bytes.data()));
    io.avail_in = delta.bytes.size();
    io.eof_in = 1;
  }
  if (!is_rsync_delta(std::span(reinterpret_cast<const std::uint8_t*>(io.next_in), io.avail_in))) {
    return std::unexpected(DeltaApplyError{Kind::not_a_patch, "not an rsync delta (bad magic)"});
  }
  const std::unique_ptr<rs_job_t, JobFree> job(
      rs_patch_begin(copy_from_base, const_cast<RsyncBase*>(&base)));
  if (!job) return std::unexpected(malformed("could not start the patch"));

  // One byte more than the bound may be made, so that a result past it is seen before any of
  // its bytes past the bound leave.
  const auto room_after = [&](std::uint64_t made) {
    const std::uint64_t left = max_output - made;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kOutPiece, left) + (left < kOutPiece));
  };
  const std::size_t piece_size = room_after(0);
  const std::unique_ptr<char[]> piece(new char[piece_size]);
  std::uint64_t total = 0;
  // A piece is handed on once full (or at the end), whatever the input pieces did meanwhile, so
  // that the sink gets whole pieces it can write from where they are.
  std::size_t room = piece_size;
  std::size_t filled = 0;
  int idle = 0;
  while (true) {
    // librsync has taken all it was given (it keeps what a command still needs): the next piece.
    if (io.avail_in == 0 && !io.eof_in) {
      const ssize_t n = read_full(delta.fd, in.get(), kInPiece);
      if (n < 0) return std::unexpected(read_failed());
      io.next_in = in.get();
      io.avail_in = static_cast<std::size_t>(n);
      io.eof_in = static_cast<std::size_t>(n) < kInPiece;
    }
    const std::size_t in_before = io.avail_in;
    io.next_out = piece.get() + filled;
    io.avail_out = room - filled;
    const std::size_t offered = io.avail_out;
    const rs_result r = rs_job_iter(job.get(), &io);
    const std::size_t produced = offered - io.avail_out;
    filled += produced;
    if (total + filled > max_output) {
      return std::unexpected(DeltaApplyError{
          Kind::too_large, fmt::format("the patched file exceeds {} bytes", max_output)});
    }
    if (filled == room || (r == RS_DONE && filled > 0)) {
      if (!sink(std::span(reinterpret_cast<const std::uint8_t*>(piece.get()), filled))) {
        return std::unexpected(DeltaApplyError{Kind::output_failed, "the result was not taken"});
      }
      total += filled;
      filled = 0;
      room = room_after(total);
    }
    if (r == RS_DONE) break;
    if (r != RS_BLOCKED)
      return std::unexpected(malformed(fmt::format("rsync delta: {}", rs_strerror(r))));
    // All input given and nothing moving: the delta ends inside a command.
    idle = (io.eof_in && produced == 0 && io.avail_in == in_before) ? idle + 1 : 0;
    if (idle > 2) return std::unexpected(malformed("rsync delta: truncated"));
  }
  if (io.avail_in != 0) return std::unexpected(malformed("rsync delta: bytes after its end"));
  if (!io.eof_in) {
    char extra = 0;
    const ssize_t n = read_full(delta.fd, &extra, 1);
    if (n < 0) return std::unexpected(read_failed());
    if (n != 0) return std::unexpected(malformed("rsync delta: bytes after its end"));
  }
  return total;
}

std::expected<std::vector<std::uint8_t>, DeltaApplyError> apply_rsync_delta(
    std::span<const std::uint8_t> base, std::span<const std::uint8_t> delta,
    std::uint64_t max_output) {
  std::vector<std::uint8_t> out;
  auto r = apply_rsync_delta(RsyncBase::memory(base), RsyncDelta::memory(delta), max_output,
                             [&](std::span<const std::uint8_t> piece) {
                               out.insert(out.end(), piece.begin(), piece.end());
                               return true;
                             });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace orvane::platform::delta
