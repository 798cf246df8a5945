#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/delta/apply_error.hpp"

namespace orvane::platform::delta {

// Whether `delta` begins with the magic of librsync's delta format.
bool is_rsync_delta(std::span<const std::uint8_t> delta);

// Applies a delta in librsync's format (the magic, then literal and copy commands) to `base`,
// all in memory. A result longer than `max_output` is refused as soon as it grows past it.
std::expected<std::vector<std::uint8_t>, DeltaApplyError> apply_rsync_delta(
    std::span<const std::uint8_t> base, std::span<const std::uint8_t> delta,
    std::uint64_t max_output);

}  // namespace orvane::platform::delta
