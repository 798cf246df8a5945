#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/delta/apply_error.hpp"
#include "platform/delta/delta_sink.hpp"

namespace orvane::platform::delta {

// Whether `delta` begins with the magic of librsync's delta format.
bool is_rsync_delta(std::span<const std::uint8_t> delta);

// Where copy commands read the base: bytes in memory, or an open file read at offsets (the
// file's end is the base's end). With a file, nothing of the base is held.
struct RsyncBase {
  std::span<const std::uint8_t> bytes;
  int fd = -1;

  static RsyncBase memory(std::span<const std::uint8_t> b) { return {b, -1}; }
  static RsyncBase file(int f) { return {{}, f}; }
};

// Where the delta comes from: bytes in memory, or an open file read from its current offset to
// its end in pieces, so that only a piece of it is held at a time.
struct RsyncDelta {
  std::span<const std::uint8_t> bytes;
  int fd = -1;

  static RsyncDelta memory(std::span<const std::uint8_t> b) { return {b, -1}; }
  static RsyncDelta file(int f) { return {{}, f}; }
};

// Applies a delta in librsync's format (the magic, then literal and copy commands) to `base`,
// handing the result to `sink` in pieces of at most 1 MiB as it is made; only those pieces are
// held. A result that would grow past `max_output` is refused before its first byte past it
// reaches the sink. Returns the result's length.
std::expected<std::uint64_t, DeltaApplyError> apply_rsync_delta(const RsyncBase& base,
                                                                const RsyncDelta& delta,
                                                                std::uint64_t max_output,
                                                                const DeltaSink& sink);

// The same, all in memory.
std::expected<std::vector<std::uint8_t>, DeltaApplyError> apply_rsync_delta(
    std::span<const std::uint8_t> base, std::span<const std::uint8_t> delta,
    std::uint64_t max_output);

}  // namespace orvane::platform::delta
