/*
 * Rebuilds a new file by walking three bzip2 streams side by side: each control triple says how
 * many diff bytes to sum with the base, how many extra bytes to take as they are, and where in the
 * base to go on. The header is checked before a decoder is opened, then each stream gets its own
 * reader over its slice of the patch. Output gathers in one buffer that goes to the sink when
 * full. An error can surface after earlier pieces have left, so what a sink received counts only
 * if the call succeeds. The vector form runs the same path with an appending sink.
 */
#include "platform/delta/bsdiff.hpp"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

namespace orvane::platform::delta {

namespace {

using Kind = DeltaApplyError::Kind;

// 8 bytes of magic and three 8-byte numbers: 8 + 3 * 8 = 32.
constexpr std::size_t kHeader = 32;
// The result leaves in pieces of this size.
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::uint8_t kMagic[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};

std::unexpected<DeltaApplyError> malformed(std::string text) {
  return std::unexpected(DeltaApplyError{Kind::malformed, fmt::format("bsdiff patch: {}", text)});
}

// Sign and magnitude, little-endian.
std::int64_t read_number(const std::uint8_t* p) {
  std::uint64_t magnitude = 0;
  for (int i = 7; i >= 0; --i) magnitude = (magnitude << 8) | p[i];
  const bool negative = (magnitude >> 63) != 0;
  // With the sign bit cleared the magnitude is at most 2^63 - 1, so neither the cast nor the
  // negation overflows. The bytes 05 00 00 00 00 00 00 80 give -5.
  magnitude &= ~(std::uint64_t{1} << 63);
  const auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

// One bzip2 block read on demand, so that no block is ever inflated whole.
class Bz2Reader {
 public:
  explicit Bz2Reader(std::span<const std::uint8_t> in) {
    // The zeroed stream selects bzip2's default allocator, and the input can be attached
    // afterwards because initialising does not read it.
    open_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
    ok_ = open_;
    s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));  // only read
    s_.avail_in = static_cast<unsigned>(in.size());
  }
  // A copy would share the decoder state, which both destructors would then end.
  Bz2Reader(const Bz2Reader&) = delete;
  Bz2Reader& operator=(const Bz2Reader&) = delete;
  // A decoder that failed a read is still open and is ended like any other.
  ~Bz2Reader() {
    if (open_) BZ2_bzDecompressEnd(&s_);
  }

  // Exactly `n` bytes, or false when the block ends first or does not decode.
  bool read(std::uint8_t* out, std::uint64_t n) {
    while (n > 0) {
      if (!ok_ || ended_) return false;
      // avail_out is an unsigned int, so a longer request is served in several rounds.
      const unsigned want =
          static_cast<unsigned>(std::min<std::uint64_t>(n, std::numeric_limits<unsigned>::max()));
      s_.next_out = reinterpret_cast<char*>(out);
      s_.avail_out = want;
      const int rc = BZ2_bzDecompress(&s_);
      const unsigned got = want - s_.avail_out;
      out += got;
      n -= got;
      if (rc == BZ_STREAM_END) {
        // This may come with the last bytes asked for: the loop then finishes with true and the
        // next read fails.
        ended_ = true;
      } else if (rc != BZ_OK || (got == 0 && s_.avail_in == 0)) {
        // A truncated block yields BZ_OK with no output and no input left; without that test the
        // loop would spin forever.
        ok_ = false;
      }
    }
    return true;
  }

 private:
  bz_stream s_{};
  // Tells whether there is a decoder to end, apart from ok_, which drops to false for good once a
  // read fails.
  bool open_ = false;
  bool ok_ = false;
  bool ended_ = false;
};

}  // namespace

bool is_bsdiff_patch(std::span<const std::uint8_t> patch) {
  return patch.size() >= sizeof kMagic && std::memcmp(patch.data(), kMagic, sizeof kMagic) == 0;
}

std::expected<std::uint64_t, DeltaApplyError> apply_bsdiff_patch(
    std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
    std::uint64_t max_output, const DeltaSink& sink) {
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
  // Subtracting instead of summing keeps huge lengths from wrapping round: with body 100, c 60 and
  // d 50, the test is 50 > 40 and the patch is refused.
  if (c > body || d > body - c) return malformed("block lengths exceed the patch");
  const auto new_size = static_cast<std::uint64_t>(new_len);
  if (new_size > max_output) {
    return std::unexpected(DeltaApplyError{
        Kind::too_large, fmt::format("the patched file exceeds {} bytes", max_output)});
  }

  Bz2Reader ctrl(patch.subspan(kHeader, c));
  Bz2Reader diff(patch.subspan(kHeader + c, d));
  // The header gives no length for the extra block; it is whatever follows the other two.
  Bz2Reader extra(patch.subspan(kHeader + c + d));
  // The result is made a piece at a time into one buffer, which bzip2 writes before anything
  // reads it (so it is not cleared first), and handed on whole pieces at a time.
  const auto piece_size = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(new_size, kPiece)));
  const std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[piece_size]);
  std::size_t fill = 0;
  bool refused = false;
  const auto hand_on = [&] {
    // Lets an empty new file succeed without calling the sink, and makes the last call harmless
    // when the final piece was exactly full.
    if (fill == 0) return true;
    if (!sink(std::span<const std::uint8_t>(piece.get(), fill))) {
      refused = true;
      return false;
    }
    fill = 0;
    return true;
  };
  const auto old_size = static_cast<std::int64_t>(base.size());
  std::uint64_t pos = 0;
  std::int64_t old_pos = 0;
  while (pos < new_size) {
    std::uint8_t raw[24];
    // A triple with zero add and copy makes no output but still uses up 24 control bytes, so the
    // loop ends at the latest when the control block does.
    if (!ctrl.read(raw, sizeof raw)) return malformed("control block ends early");
    const std::int64_t add = read_number(raw);
    const std::int64_t copy = read_number(raw + 8);
    const std::int64_t seek = read_number(raw + 16);
    if (add < 0 || copy < 0) return malformed("negative add or copy length");
    // pos never exceeds new_size, so the remainder cannot wrap.
    if (static_cast<std::uint64_t>(add) > new_size - pos) return malformed("add runs past the end");
    for (auto left = static_cast<std::uint64_t>(add); left > 0;) {
      // An add may span pieces: with 1,000,000 bytes in a 1 MiB buffer, an add of 100,000 is done
      // as 48,576 and then 51,424.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece_size - fill));
      std::uint8_t* out = piece.get() + fill;
      if (!diff.read(out, n)) return malformed("diff block ends early");
      // Base bytes outside the base add nothing, as in the format's own tools.
      const std::int64_t from = std::max<std::int64_t>(old_pos, 0);
      const std::int64_t to =
          std::min<std::int64_t>(old_pos + static_cast<std::int64_t>(n), old_size);
      // With old_pos -3, n 10 and a 5-byte base, from is 0 and to is 5: out[3] to out[7] get base
      // bytes added, the rest stay plain diff bytes.
      if (from < to) {
        std::uint8_t* dst = out + (from - old_pos);
        const std::uint8_t* src = base.data() + from;
        // The sum wraps at 256, so a diff byte of 0xFF lowers the base byte by one.
        for (std::int64_t i = 0; i < to - from; ++i)
          dst[i] = static_cast<std::uint8_t>(dst[i] + src[i]);
      }
      fill += n;
      left -= n;
      pos += n;
      old_pos += static_cast<std::int64_t>(n);
      if (fill == piece_size && !hand_on()) break;
    }
    // The break above leaves only the inner loop; the flag carries the refusal out here.
    if (refused) break;
    if (static_cast<std::uint64_t>(copy) > new_size - pos)
      return malformed("copy runs past the end");
    // Extra bytes advance the new file only; old_pos stays where the add left it.
    for (auto left = static_cast<std::uint64_t>(copy); left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece_size - fill));
      if (!extra.read(piece.get() + fill, n)) return malformed("extra block ends early");
      fill += n;
      left -= n;
      pos += n;
      if (fill == piece_size && !hand_on()) break;
    }
    if (refused) break;
    // Keep the position within a range where adding to it cannot overflow.
    if (seek > (std::int64_t{1} << 62) || seek < -(std::int64_t{1} << 62))
      return malformed("seek out of range");
    // The seek counts from the end of the add: an add of 4 at 2 followed by a seek of -5 leads to
    // 1.
    old_pos += seek;
    if (old_pos > (std::int64_t{1} << 62) || old_pos < -(std::int64_t{1} << 62))
      return malformed("seek out of range");
  }
  // The last, partly filled piece leaves only once every triple has been accepted.
  if (!refused) hand_on();
  if (refused)
    return std::unexpected(DeltaApplyError{Kind::output_failed, "the result was not taken"});
  return new_size;
}

std::expected<std::vector<std::uint8_t>, DeltaApplyError> apply_bsdiff_patch(
    std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
    std::uint64_t max_output) {
  std::vector<std::uint8_t> out;
  auto r = apply_bsdiff_patch(base, patch, max_output, [&](std::span<const std::uint8_t> piece) {
    // The size the header gives, checked against the bound by now: the whole result, once.
    if (out.capacity() == 0 && is_bsdiff_patch(patch) && patch.size() >= kHeader)
      out.reserve(static_cast<std::size_t>(read_number(patch.data() + 24)));
    out.insert(out.end(), piece.begin(), piece.end());
    return true;
  });
  // Bytes gathered before the failure are dropped with out.
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace orvane::platform::delta
