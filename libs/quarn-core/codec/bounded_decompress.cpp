/*
 * Inflates zstd and xz data while holding the output to the caller's bound. The zstd entry points
 * share one template, which decodes in a single call when one frame states its size and otherwise
 * streams in growing steps. The xz path streams too, but lets one byte beyond the bound come out,
 * to tell an overlong output from one that fits exactly. Failures are returned as text.
 */
#include "quarn-core/codec/bounded_decompress.hpp"

#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/format.h>

namespace quarn {

namespace {

struct DctxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// One decompression context per thread: the blocking pool's threads reuse theirs.
ZSTD_DCtx* dctx() {
  // Made on a thread's first call and freed when the thread ends. If creation fails, the pointer
  // stays null for that thread, which zstd_inflate checks.
  thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> ctx(ZSTD_createDCtx());
  return ctx.get();
}

std::string too_small() {
  return ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall);
}

// Frees what the decoder allocated inside the stream, not the lzma_stream itself, which lives on
// the caller's stack.
struct LzmaEnd {
  void operator()(lzma_stream* s) const { lzma_end(s); }
};

// The texts of the xz tool for the decoder's results.
std::string lzma_text(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR:
      return "Cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR:
      return "Memory usage limit reached";
    case LZMA_FORMAT_ERROR:
      return "File format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "Unsupported options";
    case LZMA_DATA_ERROR:
      return "Compressed data is corrupt";
    case LZMA_BUF_ERROR:
      return "Unexpected end of input";
    default:
      return fmt::format("Internal error (bug) ({})", static_cast<int>(r));
  }
}

// Into a buffer that is not cleared first.
template <class Buffer>
std::expected<void, std::string> zstd_inflate(std::span<const std::uint8_t> in, std::uint64_t bound,
                                              Buffer& out) {
  ZSTD_DCtx* ctx = dctx();
  if (ctx == nullptr) return std::unexpected(std::string("Allocation error : not enough memory"));
  // One frame that states its size: inflated in one go into exactly that much.
  const unsigned long long known = ZSTD_getFrameContentSize(in.data(), in.size());
  // Equals the input's size only when nothing follows the first frame. With two frames the stated
  // size would cover the first alone, so such input goes to the loop below.
  const std::size_t frame = ZSTD_findFrameCompressedSize(in.data(), in.size());
  if (known != ZSTD_CONTENTSIZE_ERROR && known != ZSTD_CONTENTSIZE_UNKNOWN &&
      !ZSTD_isError(frame) && frame == in.size()) {
    // Checked before the resize, so a header that states a huge size costs no allocation.
    if (known > bound) return std::unexpected(too_small());
    out.resize(static_cast<std::size_t>(known));
    const std::size_t n = ZSTD_decompressDCtx(ctx, out.data(), out.size(), in.data(), in.size());
    if (ZSTD_isError(n)) return std::unexpected(std::string(ZSTD_getErrorName(n)));
    if (n != out.size()) return std::unexpected(std::string(ZSTD_getErrorString(ZSTD_error_corruption_detected)));
    return {};
  }
  // No size stated, or several frames: inflate step by step, never past the bound.
  ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
  // The loop appends from size zero, so a reused buffer's old contents must go first.
  out.clear();
  ZSTD_inBuffer src{in.data(), in.size(), 0};
  std::size_t step = std::max<std::size_t>(ZSTD_DStreamOutSize(), in.size() * 4);
  // Starting at 1 makes empty input enter the loop, where it fails as a frame that never
  // completed.
  std::size_t pending = 1;  // 0 once the last frame is complete
  while (src.pos < src.size || pending != 0) {
    const std::size_t at = out.size();
    const std::size_t in_before = src.pos;
    std::size_t produced = 0;
    if (at >= bound) {
      // Full: one more byte would be too much.
      std::uint8_t probe = 0;
      // The decoder may still have to read a frame's end that yields no output, so it gets one
      // spare byte of room. With a bound of 100, a 101st byte lands in the probe and fails the
      // call.
      ZSTD_outBuffer one{&probe, 1, 0};
      pending = ZSTD_decompressStream(ctx, &one, &src);
      if (!ZSTD_isError(pending) && one.pos > 0) return std::unexpected(too_small());
    } else {
      // Room ends at the bound: with 96 bytes out and a bound of 100, the decoder is offered four
      // more.
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bound, at + step)));
      ZSTD_outBuffer dst{out.data() + at, out.size() - at, 0};
      pending = ZSTD_decompressStream(ctx, &dst, &src);
      out.resize(at + dst.pos);
      produced = dst.pos;
      // Steps double up to 16 MiB: 1 MiB of input gives 4, 8, 16, 16. A larger first step, such as
      // 40 MiB for 10 MiB of input, drops to 16 here.
      step = std::min<std::size_t>(step * 2, std::size_t{1} << 24);
    }
    if (ZSTD_isError(pending)) return std::unexpected(std::string(ZSTD_getErrorName(pending)));
    // The input ended inside a frame.
    if (produced == 0 && src.pos == in_before && src.pos == src.size && pending != 0)
      return std::unexpected(std::string(ZSTD_getErrorString(ZSTD_error_srcSize_wrong)));
  }
  return {};
}

}  // namespace

std::expected<orvane::platform::memory::ByteBuffer, std::string> zstd_decompress_bounded(
    std::span<const std::uint8_t> in, std::uint64_t bound) {
  orvane::platform::memory::ByteBuffer out;
  if (auto r = zstd_inflate(in, bound, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// After a failure `out` may hold part of the output or unwritten bytes, so use it only on success.
std::expected<void, std::string> zstd_decompress_into(std::span<const std::uint8_t> in,
                                                      std::uint64_t bound,
                                                      orvane::platform::memory::ByteBuffer& out) {
  return zstd_inflate(in, bound, out);
}

std::expected<void, std::string> zstd_decompress_into(
    std::span<const std::uint8_t> in, std::uint64_t bound,
    orvane::platform::memory::MappedByteBuffer& out) {
  return zstd_inflate(in, bound, out);
}

std::expected<orvane::platform::memory::ByteBuffer, std::string> xz_decompress_bounded(
    std::span<const std::uint8_t> in, std::uint64_t bound) {
  lzma_stream raw = LZMA_STREAM_INIT;
  lzma_ret r = lzma_stream_decoder(&raw, std::numeric_limits<std::uint64_t>::max(), 0);
  if (r != LZMA_OK) return std::unexpected(lzma_text(r));
  const std::unique_ptr<lzma_stream, LzmaEnd> s(&raw);
  // With a bound of 100 the limit is 101, so an output of exactly 100 can still reach its end
  // while 101 proves it too long. At the largest value the addition would wrap to 0.
  const std::uint64_t limit = bound == std::numeric_limits<std::uint64_t>::max() ? bound : bound + 1;
  orvane::platform::memory::ByteBuffer out;
  s->next_in = in.data();
  s->avail_in = in.size();
  std::size_t step = std::max<std::size_t>(65536, in.size() * 4);
  while (true) {
    if (out.size() >= limit) break;
    const std::size_t at = out.size();
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, at + step)));
    s->next_out = out.data() + at;
    s->avail_out = out.size() - at;
    // All input is present from the start, hence LZMA_FINISH. When it ends early, the decoder
    // stops making progress and reports LZMA_BUF_ERROR.
    r = lzma_code(s.get(), LZMA_FINISH);
    out.resize(out.size() - s->avail_out);
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) return std::unexpected(lzma_text(r));
    step = std::min<std::size_t>(step * 2, std::size_t{1} << 24);
  }
  // Tested before r, since a loop that stops at the limit can leave r at LZMA_OK.
  if (out.size() > bound) {
    return std::unexpected(fmt::format("decompressed output exceeds {} bytes", bound));
  }
  if (r != LZMA_STREAM_END) return std::unexpected(lzma_text(LZMA_BUF_ERROR));
  return out;
}

}  // namespace quarn
