#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/memory/byte_buffer.hpp"
#include "platform/memory/mapped_buffer.hpp"

namespace quarn {

// zstd frames (one or several) inflated to at most `bound` bytes. An output that would be longer
// fails with the decompressor's own text for it, before more than `bound` bytes are allocated,
// and so do a frame that promises more and data that is not zstd. The output is not cleared
// before the decoder writes it.
std::expected<orvane::platform::memory::ByteBuffer, std::string> zstd_decompress_bounded(
    std::span<const std::uint8_t> in, std::uint64_t bound);
// The same into `out`, whose storage is reused: the output is decoded into its capacity without
// being cleared first.
std::expected<void, std::string> zstd_decompress_into(std::span<const std::uint8_t> in,
                                                      std::uint64_t bound,
                                                      orvane::platform::memory::ByteBuffer& out);
std::expected<void, std::string> zstd_decompress_into(
    std::span<const std::uint8_t> in, std::uint64_t bound,
    orvane::platform::memory::MappedByteBuffer& out);

// An .xz stream inflated while at most bound + 1 bytes come out (saturating). More than `bound`
// fails with "decompressed output exceeds {bound} bytes"; the decoder's failures with its text.
std::expected<orvane::platform::memory::ByteBuffer, std::string> xz_decompress_bounded(
    std::span<const std::uint8_t> in, std::uint64_t bound);

}  // namespace quarn
