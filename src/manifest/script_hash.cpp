/*
 * Hashes a script's bytes with SHA-256 and wraps the base64 digest in the quoted form a content
 * security policy expects.
 */
#include "manifest/script_hash.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

namespace orvane::manifest {

std::string csp_script_hash(std::string_view script) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest.data());
  // Base64 of 32 bytes is 44 characters; EVP_EncodeBlock adds a terminating NUL.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> text{};
  // The returned length leaves out the NUL: the buffer holds 4 * 11 + 1 = 45 bytes, of which 44 go
  // into the result.
  const int length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length)) +
         "'";
}

}  // namespace orvane::manifest
