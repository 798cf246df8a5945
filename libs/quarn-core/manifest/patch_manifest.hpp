#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/cbor/cbor_error.hpp"
#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/types/compression.hpp"
#include "quarn-core/types/delta_algorithm.hpp"
#include "quarn-core/types/multihash.hpp"

namespace quarn {

// The highest patch manifest version this build reads.
inline constexpr std::uint32_t kPatchManifestVersion = 2;

// One delta that turns a file with from_hash into one with to_hash.
struct FilePatch {
  std::string path;
  Multihash from_hash;
  Multihash to_hash;
  Multihash delta_hash;           // of the decompressed delta; also its address and nonce
  std::uint64_t delta_size = 0;   // decompressed size: the decompression bound
  std::uint64_t stored_size = 0;  // 0: not given
  DeltaAlgorithm algorithm = DeltaAlgorithm::rsync();
  Compression compression = Compression::zstd();

  bool operator==(const FilePatch&) const = default;
};

struct PatchManifest {
  std::uint32_t manifest_version = 1;
  std::string from_version;
  std::string to_version;
  std::vector<FilePatch> patches;

  bool operator==(const PatchManifest&) const = default;
};

std::expected<PatchManifest, orvane::platform::cbor::CborError> decode_patch_manifest(
    std::span<const std::uint8_t> plaintext);

// As for depot manifests, under the patch key; a version above 2 is PatchManifestTooNew.
std::expected<PatchManifest, ContentError> decrypt_patch_manifest(
    const Key& patch_key, const Multihash& patch_hash, std::span<const std::uint8_t> ciphertext);

}  // namespace quarn
