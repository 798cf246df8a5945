#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::platform::minisign {

// Why a minisign key or signature was refused. `message` is the text users see.
struct MinisignError {
  enum class Kind {
    encoding,      // the text is not a minisign key or signature
    algorithm,     // an algorithm this verifier does not know
    legacy,        // a signature over the raw file, which a streaming check cannot verify
    key_mismatch,  // the signature names another key than the one given
    verification,  // the file or the trusted comment does not match the signature
  };
  Kind kind;
  std::string message;
};

using KeyId = std::array<std::uint8_t, 8>;

// A public key: "Ed", the 8-byte key id and the 32-byte Ed25519 key.
struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A signature file: the signature over the file's BLAKE2b-512 hash ("ED", pre-hashed) or over
// the raw file ("Ed", legacy), and the global signature over that signature and the trusted
// comment.
struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 (with padding) as bytes in a string; none when the text is not base64. Key and
// signature files are often handed around in this wrapping.
std::optional<std::string> decode_base64(std::string_view text);

// A key as its 56 base64 characters, or the whole key file (comment line, key line).
std::expected<PublicKey, MinisignError> decode_public_key(std::string_view text);
// The four lines of a signature file (untrusted comment, signature, trusted comment, global
// signature); CR LF line ends are accepted.
std::expected<Signature, MinisignError> decode_signature(std::string_view text);

// Verifies a whole file held in memory against either signature form: the pre-hashed one over
// its BLAKE2b-512 hash and the legacy one over the raw bytes; then the global signature over
// the signature and the trusted comment.
std::expected<void, MinisignError> verify(const PublicKey& key, const Signature& signature,
                                          std::span<const std::uint8_t> bytes);

// Verifies a file fed piece by piece, so that memory does not grow with its size.
class StreamVerifier {
 public:
  // Refuses a legacy signature and one by another key before any byte is read.
  static std::expected<StreamVerifier, MinisignError> start(const PublicKey& key,
                                                            const Signature& signature);
  StreamVerifier(StreamVerifier&&) noexcept;
  StreamVerifier& operator=(StreamVerifier&&) noexcept;
  ~StreamVerifier();

  void update(std::span<const std::uint8_t> bytes);
  // Checks the signature over the hash, then the global signature over the trusted comment.
  std::expected<void, MinisignError> finish();

 private:
  StreamVerifier();
  struct State;
  std::unique_ptr<State> state_;
  PublicKey key_;
  Signature signature_;
};

}  // namespace orvane::platform::minisign
