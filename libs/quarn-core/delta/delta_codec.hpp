#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/delta/rsync.hpp"
#include "platform/memory/byte_buffer.hpp"
#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/manifest/patch_manifest.hpp"
#include "quarn-core/types/compression.hpp"
#include "quarn-core/types/delta_algorithm.hpp"
#include "quarn-core/types/multihash.hpp"

namespace quarn {

// The most the stored object of a patch may take: its stored size and the tag, or, when the
// manifest gives none, the compressor's worst case for delta_size and the tag.
std::uint64_t stored_delta_bound(const FilePatch& patch);

// A stored delta inflated to at most `bound` bytes (the manifest's delta_size). zstd and xz;
// any other compression is UnsupportedPatchCompression "unknown(N)".
std::expected<orvane::platform::memory::ByteBuffer, ContentError> decompress_delta(
    Compression compression, std::span<const std::uint8_t> stored, std::uint64_t bound);

// A fetched delta object: decrypted under its key in its own buffer (DecryptionFailed), inflated
// within its delta_size, checked against delta_hash (ChunkHashMismatch). Blocking.
std::expected<orvane::platform::memory::ByteBuffer, ContentError> open_delta(
    std::vector<std::uint8_t> body, const Key& delta_key, const Multihash& delta_hash,
    Compression compression, std::uint64_t delta_size);

// The new file from `base` and a delta in the given format, at most `max_output` bytes (the
// file's size in the manifest). Every failure of an applier, and a longer result, is
// DeltaVerifyFailed; a format this build does not know is UnsupportedPatchAlgorithm.
std::expected<std::vector<std::uint8_t>, ContentError> apply_delta(
    DeltaAlgorithm algorithm, std::span<const std::uint8_t> base,
    std::span<const std::uint8_t> delta, std::uint64_t max_output);

// The same, handing the new file to `sink` in order: rsync and bsdiff stream through pieces of
// 1 MiB and nothing of their result is held; Zucchini's is made in memory and handed over whole.
// A sink that refuses a piece ends it with DeltaVerifyFailed; the sink knows why.
std::expected<void, ContentError> apply_delta_into(DeltaAlgorithm algorithm,
                                                   std::span<const std::uint8_t> base,
                                                   std::span<const std::uint8_t> delta,
                                                   std::uint64_t max_output,
                                                   const orvane::platform::delta::DeltaSink& sink);

}  // namespace quarn
