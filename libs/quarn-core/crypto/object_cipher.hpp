#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/memory/byte_buffer.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/types/multihash.hpp"

// Stored objects are AES-256-GCM: the ciphertext, then the 16-byte tag; no associated data.
// The nonce is not stored: it is the first 12 bytes of the object's digest, which is unique per
// plaintext, and every object has its own key.
namespace quarn {

inline constexpr std::size_t kTagSize = 16;

// Any failure (a key that is not 32 bytes, a body shorter than the tag, a tag that does not
// verify) is DecryptionFailed; plaintext is returned only when the tag verifies.
std::expected<std::vector<std::uint8_t>, ContentError> decrypt_object(
    std::span<const std::uint8_t> key, const Multihash& hash,
    std::span<const std::uint8_t> ciphertext);

// The same, in the object's own buffer: on success it holds the plaintext; on failure nothing
// (no unverified plaintext is left in it).
std::expected<void, ContentError> decrypt_object_in_place(std::span<const std::uint8_t> key,
                                                          const Multihash& hash,
                                                          std::vector<std::uint8_t>& object);
// The same for an object received into a buffer that resize() does not clear.
std::expected<void, ContentError> decrypt_object_in_place(
    std::span<const std::uint8_t> key, const Multihash& hash,
    orvane::platform::memory::ByteBuffer& object);

// The publishing side: EncryptionFailed for a key of another length.
std::expected<std::vector<std::uint8_t>, ContentError> encrypt_object(
    std::span<const std::uint8_t> key, const Multihash& hash,
    std::span<const std::uint8_t> plaintext);

}  // namespace quarn
