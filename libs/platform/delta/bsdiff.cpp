#include "platform/delta/bsdiff.hpp"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace orvane::platform::delta {

namespace {

using Kind = DeltaApplyError::Kind;

constexpr std::size_t kHeader = 32;
constexpr std::uint8_t kMagic[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};

std::unexpected<DeltaApplyError> malformed(std::string text) {
  return std::unexpected(DeltaApplyError{Kind::malformed, fmt::format("bsdiff patch: {}", text)});
}

// Sign and magnitude, little-endian.
std::int64_t read_number(const std::uint8_t* p) {
  std::uint64_t magnitude = 0;
  for (int i = 7; i >= 0; --i) magnitude = (magnitude << 8) | p[i];
  const bool negative = (magnitude >> 63) != 0;
  magnitude &= ~(std::uint64_t{1} << 63);
  const auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

// One bzip2 block read on demand, so that no block is ever inflated whole.
class Bz2Reader {
 public:
  explicit Bz2Reader(std::span<const std::uint8_t> in) {
    ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
    s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));  // only read
    s_.avail_in = static_cast<unsigned>(in.size());
  }
  Bz2Reader(const Bz2Reader&) = delete;
  Bz2Reader& operator=(const Bz2Reader&) = delete;
  ~Bz2Reader() {
    if (ok_) BZ2_bzDecompressEnd(&s_);
  }

  // Exactly `n` bytes, or false when the block ends first or does not decode.
  bool read(std::uint8_t* out, std::uint64_t n) {
    while (n > 0) {
      if (!ok_ || ended_) return false;
      const unsigned want =
          static_cast<unsigned>(std::min<std::uint64_t>(n, std::numeric_limits<unsigned>::max()));
      s_.next_out = reinterpret_cast<char*>(out);
      s_.avail_out = want;
      const int rc = BZ2_bzDecompress(&s_);
      const unsigned got = want - s_.avail_out;
      out += got;
      n -= got;
      if (rc == BZ_STREAM_END) {
        ended_ = true;
      } else if (rc != BZ_OK || (got == 0 && s_.avail_in == 0)) {
        ok_ = false;
      }
    }
    return true;
  }

 private:
  bz_stream s_{};
  bool ok_ = false;
  bool ended_ = false;
};

}  // namespace

bool is_bsdiff_patch(std::span<const std::uint8_t> patch) {
  return patch.size() >= sizeof kMagic && std::memcmp(patch.data(), kMagic, sizeof kMagic) == 0;
}

std::expected<std::vector<std::uint8_t>, DeltaApplyError> apply_bsdiff_patch(
    std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
    std::uint64_t max_output) {
  if (!is_bsdiff_patch(patch)) {
    return std::unexpected(DeltaApplyError{Kind::not_a_patch, "not a bsdiff patch (bad magic)"});
  }
  if (patch.size() < kHeader) return malformed("truncated header");
  const auto ctrl_len = read_number(patch.data() + 8);
  const auto diff_len = read_number(patch.data() + 16);
  const auto new_len = read_number(patch.data() + 24);
  const std::uint64_t body = patch.size() - kHeader;
  if (ctrl_len < 0 || diff_len < 0 || new_len < 0) return malformed("negative length");
  const auto c = static_cast<std::uint64_t>(ctrl_len);
  const auto d = static_cast<std::uint64_t>(diff_len);
  if (c > body || d > body - c) return malformed("block lengths exceed the patch");
  const auto new_size = static_cast<std::uint64_t>(new_len);
  if (new_size > max_output) {
    return std::unexpected(DeltaApplyError{
        Kind::too_large, fmt::format("the patched file exceeds {} bytes", max_output)});
  }

  Bz2Reader ctrl(patch.subspan(kHeader, c));
  Bz2Reader diff(patch.subspan(kHeader + c, d));
  Bz2Reader extra(patch.subspan(kHeader + c + d));
  // Grown as the blocks deliver, so that a header promising a size its blocks do not hold
  // allocates no more than they do.
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(new_size, std::uint64_t{1} << 24)));
  const auto old_size = static_cast<std::int64_t>(base.size());
  // In pieces, so that an add or copy longer than its block fails before it is allocated.
  auto append = [&out](Bz2Reader& from, std::uint64_t n) {
    while (n > 0) {
      const std::size_t at = out.size();
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 20));
      out.resize(at + piece);
      if (!from.read(out.data() + at, piece)) return false;
      n -= piece;
    }
    return true;
  };
  std::uint64_t pos = 0;
  std::int64_t old_pos = 0;
  while (pos < new_size) {
    std::uint8_t raw[24];
    if (!ctrl.read(raw, sizeof raw)) return malformed("control block ends early");
    const std::int64_t add = read_number(raw);
    const std::int64_t copy = read_number(raw + 8);
    const std::int64_t seek = read_number(raw + 16);
    if (add < 0 || copy < 0) return malformed("negative add or copy length");
    if (static_cast<std::uint64_t>(add) > new_size - pos) return malformed("add runs past the end");
    if (!append(diff, static_cast<std::uint64_t>(add))) return malformed("diff block ends early");
    // Base bytes outside the base add nothing, as in the format's own tools.
    const std::int64_t from = std::max<std::int64_t>(old_pos, 0);
    const std::int64_t to = std::min<std::int64_t>(old_pos + add, old_size);
    if (from < to) {
      std::uint8_t* dst = out.data() + pos + static_cast<std::uint64_t>(from - old_pos);
      const std::uint8_t* src = base.data() + from;
      for (std::int64_t i = 0; i < to - from; ++i) dst[i] = static_cast<std::uint8_t>(dst[i] + src[i]);
    }
    pos += static_cast<std::uint64_t>(add);
    old_pos += add;
    if (static_cast<std::uint64_t>(copy) > new_size - pos)
      return malformed("copy runs past the end");
    if (!append(extra, static_cast<std::uint64_t>(copy)))
      return malformed("extra block ends early");
    pos += static_cast<std::uint64_t>(copy);
    // Keep the position within a range where adding to it cannot overflow.
    if (seek > (std::int64_t{1} << 62) || seek < -(std::int64_t{1} << 62))
      return malformed("seek out of range");
    old_pos += seek;
    if (old_pos > (std::int64_t{1} << 62) || old_pos < -(std::int64_t{1} << 62))
      return malformed("seek out of range");
  }
  return out;
}

}  // namespace orvane::platform::delta
