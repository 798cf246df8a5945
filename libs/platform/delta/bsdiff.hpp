#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/delta/apply_error.hpp"
#include "platform/delta/delta_sink.hpp"

namespace orvane::platform::delta {

// Whether `patch` begins with the magic of the classic bsdiff format, "BSDIFF40".
bool is_bsdiff_patch(std::span<const std::uint8_t> patch);

// Applies a patch in the classic bsdiff format to `base`, all in memory.
//
// Layout: "BSDIFF40", then three 8-byte numbers (the lengths of the compressed control and diff
// blocks, and the new file's size), then the control, diff and extra blocks, each compressed
// with bzip2. The control block is a list of triples (add, copy, seek): `add` bytes of the diff
// block are added byte-wise to the base at the current position, `copy` bytes of the extra block
// follow as they are, and the base position then moves by `seek`. Numbers are 8 bytes, the
// magnitude little-endian with the sign in the top bit of the last byte.
//
// The new size is checked against `max_output` before anything is allocated; every add, copy
// and read stays inside its block and the new file. The result is made in order and handed to
// `sink` in pieces of at most 1 MiB, only one of them held; returns its length.
std::expected<std::uint64_t, DeltaApplyError> apply_bsdiff_patch(
    std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
    std::uint64_t max_output, const DeltaSink& sink);

// The same, all in memory: the result's size as the header gives it is reserved at once.
std::expected<std::vector<std::uint8_t>, DeltaApplyError> apply_bsdiff_patch(
    std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
    std::uint64_t max_output);

}  // namespace orvane::platform::delta
