#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn-core/types/multihash.hpp"

// A depot's key-encryption key (kek) never opens anything itself: keyed BLAKE3 under it turns
// fixed context words into the depot's manifest, patch and chunk keys, and keyed BLAKE3 under
// one of those turns an object's digest into that object's own key.
namespace quarn {

using Key = std::array<std::uint8_t, 32>;

// A depot entry's kek text: unpadded URL-safe base64 of exactly 32 bytes.
std::optional<Key> decode_kek(std::string_view text);

Key derive_manifest_kek(const Key& kek);  // "manifest-kek"
Key derive_patch_kek(const Key& kek);     // "patch-kek"
Key derive_chunk_kek(const Key& kek);     // "chunk-kek"
// The key of one chunk (under the chunk key) or delta object (under the patch key).
Key derive_object_key(const Key& derived, const Digest& object_digest);

}  // namespace quarn
