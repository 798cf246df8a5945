#include "platform/delta/rsync.hpp"

#include <librsync.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace orvane::platform::delta {

namespace {

using Kind = DeltaApplyError::Kind;

constexpr std::size_t kOutPiece = std::size_t{1} << 20;

struct JobFree {
  void operator()(rs_job_t* j) const { rs_job_free(j); }
};

struct Base {
  std::span<const std::uint8_t> bytes;
};

// Copy commands read the base straight from memory: the callback may point librsync at its own
// bytes instead of copying them into librsync's buffer.
rs_result copy_from_base(void* opaque, rs_long_t pos, size_t* len, void** buf) {
  const auto& base = static_cast<Base*>(opaque)->bytes;
  if (pos < 0 || static_cast<std::uint64_t>(pos) >= base.size()) return RS_INPUT_ENDED;
  const auto offset = static_cast<std::size_t>(pos);
  *len = std::min(*len, base.size() - offset);
  *buf = const_cast<std::uint8_t*>(base.data() + offset);  // only read by librsync
  return RS_DONE;
}

void quiet(rs_loglevel, char const*) {}

}  // namespace

bool is_rsync_delta(std::span<const std::uint8_t> delta) {
  return delta.size() >= 4 && delta[0] == 0x72 && delta[1] == 0x73 && delta[2] == 0x02 &&
         delta[3] == 0x36;
}

std::expected<std::vector<std::uint8_t>, DeltaApplyError> apply_rsync_delta(
    std::span<const std::uint8_t> base, std::span<const std::uint8_t> delta,
    std::uint64_t max_output) {
  static std::once_flag quieted;
  // librsync reports its errors on standard error; ours go into the returned error instead.
  std::call_once(quieted, [] { rs_trace_to(quiet); });
  if (!is_rsync_delta(delta)) {
    return std::unexpected(DeltaApplyError{Kind::not_a_patch, "not an rsync delta (bad magic)"});
  }
  Base b{base};
  const std::unique_ptr<rs_job_t, JobFree> job(rs_patch_begin(copy_from_base, &b));
  if (!job) return std::unexpected(DeltaApplyError{Kind::malformed, "could not start the patch"});

  std::vector<std::uint8_t> out;
  std::vector<char> piece(kOutPiece);
  rs_buffers_t io{};
  io.next_in = const_cast<char*>(reinterpret_cast<const char*>(delta.data()));
  io.avail_in = delta.size();
  io.eof_in = 1;
  int idle = 0;
  while (true) {
    const std::size_t in_before = io.avail_in;
    io.next_out = piece.data();
    io.avail_out = piece.size();
    const rs_result r = rs_job_iter(job.get(), &io);
    const std::size_t produced = piece.size() - io.avail_out;
    if (out.size() + produced > max_output) {
      return std::unexpected(DeltaApplyError{
          Kind::too_large, fmt::format("the patched file exceeds {} bytes", max_output)});
    }
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(produced));
    if (r == RS_DONE) break;
    if (r != RS_BLOCKED) {
      return std::unexpected(
          DeltaApplyError{Kind::malformed, fmt::format("rsync delta: {}", rs_strerror(r))});
    }
    // All input given and nothing moving: the delta ends inside a command.
    idle = (produced == 0 && io.avail_in == in_before) ? idle + 1 : 0;
    if (idle > 2) return std::unexpected(DeltaApplyError{Kind::malformed, "rsync delta: truncated"});
  }
  if (io.avail_in != 0) {
    return std::unexpected(DeltaApplyError{Kind::malformed, "rsync delta: bytes after its end"});
  }
  return out;
}

}  // namespace orvane::platform::delta
