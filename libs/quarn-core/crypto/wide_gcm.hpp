#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quarn {

// AES-256-GCM decryption on the 512-bit AES and carry-less multiply units of newer x86-64 CPUs
// (VAES, VPCLMULQDQ and AVX-512), sixteen blocks a step: several times the speed of OpenSSL 3.0,
// which has no code for those units. Only for a 12-byte nonce and no associated data, as the
// store's objects are sealed. Pieces of any length may follow one another; the plaintext of each
// comes out at once, and is to be trusted only once finish() has checked the tag.
class WideGcm {
 public:
  // Whether this CPU, and the system for its registers, can run it.
  static bool available();

  // Starts a message. Only when available().
  void start(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce);
  // Decrypts n bytes of ciphertext into out (which may be in itself).
  void decrypt(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
  // True when `tag` is the tag of everything decrypted since start(), compared in constant time.
  bool finish(const std::uint8_t* tag);

  struct State;  // the cipher's state, laid out for the vector units

 private:
  alignas(64) std::array<std::uint8_t, 1152> state_{};
};

}  // namespace quarn
