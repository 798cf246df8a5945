/*
 * Derives keys in a chain that keeps no state: decoded text gives the kek, a label gives a key per
 * purpose, and a digest gives an object's key. Changing a label changes each key below it.
 */
#include "quarn-core/crypto/key_schedule.hpp"

#include <string_view>

#include <algorithm>

#include "platform/hash/blake3.hpp"
#include "quarn-core/encoding/base64url.hpp"

namespace quarn {

namespace {

using orvane::platform::hash::Blake3;

Key keyed(const Key& key, std::string_view label) {
  return Blake3::keyed(key).update(label).finalize();
}

}  // namespace

std::optional<Key> decode_kek(std::string_view text) {
  auto raw = base64url_decode(text);
  // The length must be checked before the copy, because k has room for just 32 bytes.
  if (!raw || raw->size() != 32) return std::nullopt;
  Key k{};
  std::copy(raw->begin(), raw->end(), k.begin());
  return k;
}

Key derive_manifest_kek(const Key& kek) {
  return keyed(kek, "manifest-kek");
}
Key derive_patch_kek(const Key& kek) {
  return keyed(kek, "patch-kek");
}
Key derive_chunk_kek(const Key& kek) {
  return keyed(kek, "chunk-kek");
}

// The kek has the same type as `derived`, so the compiler does not notice a mix-up.
Key derive_object_key(const Key& derived, const Digest& object_digest) {
  return Blake3::keyed(derived).update(object_digest).finalize();
}

}  // namespace quarn
