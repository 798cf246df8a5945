/*
 * Decodes minisign public keys and signatures from text and checks data against them with
 * libsodium. The two decode functions turn text into fixed-size fields; verify then checks a
 * buffer held whole, while StreamVerifier hashes data in pieces through start, update and finish.
 * Both paths compare key ids first and end in check_signatures. Legacy signatures, made over the
 * raw data instead of its hash, are accepted by verify alone.
 */
#include "platform/crypto/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace orvane::platform::minisign {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";

MinisignError error(MinisignError::Kind kind, std::string_view message) {
  return MinisignError{kind, std::string(message)};
}

// sodium_init runs once, on the first call, and its outcome is remembered, a failure included. It
// returns 1 when the library was already initialised, hence the test for >= 0.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Large enough for any input, since four base64 characters give at most three bytes.
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still succeeds, so
  // comparing `end` with the text's end is what refuses trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a text with CR LF or LF ends; a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // Without another newline nl is npos and substr takes all that is left; the break below then
    // ends the loop. Empty lines in the middle are kept, which matters because the decoders pick
    // lines by position.
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space belongs to the prefix, so the comment's text starts directly after it.
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::expected<PublicKey, MinisignError> decode_public_key(std::string_view text) {
  auto lines = lines_of(text);
  std::string_view line;
  // Accepts the bare key line, or the key line under its untrusted comment.
  if (lines.size() == 1) {
    line = trim_ascii(lines[0]);
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
    line = trim_ascii(lines[1]);
  } else {
    return std::unexpected(error(MinisignError::Kind::encoding, kInvalidEncoding));
  }
  const auto bytes = base64_decode(line);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which the copies below rely on.
  if (!bytes || bytes->size() != 42) {
    return std::unexpected(error(MinisignError::Kind::encoding, kInvalidEncoding));
  }
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(
        error(MinisignError::Kind::algorithm,
              "This signature algorithm is not supported by this implementation"));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<Signature, MinisignError> decode_signature(std::string_view text) {
  const auto lines = lines_of(text);
  // The order is fixed: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(error(MinisignError::Kind::encoding, kInvalidEncoding));
  }
  // Blank lines after the fourth are tolerated; anything else there is refused.
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!trim_ascii(lines[i]).empty()) {
      return std::unexpected(error(MinisignError::Kind::encoding, kInvalidEncoding));
    }
  }
  const auto sig = base64_decode(trim_ascii(lines[1]));
  const auto global = base64_decode(trim_ascii(lines[3]));
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is a bare
  // 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return std::unexpected(error(MinisignError::Kind::encoding, kInvalidEncoding));
  }
  Signature out;
  // The case of the second letter decides what was signed: "ED" the hash of the data, "Ed" the
  // data itself.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.prehashed = false;
  } else {
    return std::unexpected(error(MinisignError::Kind::algorithm, "Unexpected signature algorithm"));
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  // Kept untrimmed, because the global signature covers these exact bytes and losing a trailing
  // space would make it fail.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

struct StreamVerifier::State {
  crypto_generichash_state hash;
};

// Defined after State, since a unique_ptr to it can be destroyed only where the type is complete.
StreamVerifier::StreamVerifier() : state_(std::make_unique<State>()) {}
StreamVerifier::StreamVerifier(StreamVerifier&&) noexcept = default;
StreamVerifier& StreamVerifier::operator=(StreamVerifier&&) noexcept = default;
StreamVerifier::~StreamVerifier() = default;

// Refuses what finish could not check before any data is hashed, so a caller learns of a wrong key
// before reading a long file.
std::expected<StreamVerifier, MinisignError> StreamVerifier::start(const PublicKey& key,
                                                                   const Signature& signature) {
  if (key.key_id != signature.key_id) {
    return std::unexpected(
        error(MinisignError::Kind::key_mismatch,
              "The signature was created with a different key than the one provided"));
  }
  if (!signature.prehashed) {
    return std::unexpected(error(MinisignError::Kind::legacy,
                                 "Legacy signatures are not supported by the streaming verifier; "
                                 "only pre-hashed signatures can be checked"));
  }
  if (!sodium_ready()) {
    return std::unexpected(
        error(MinisignError::Kind::algorithm,
              "This signature algorithm is not supported by this implementation"));
  }
  StreamVerifier v;
  v.key_ = key;
  v.signature_ = signature;
  // No hash key and the maximum length, the same as in verify. BLAKE2b mixes the length into its
  // result, so this length and the one in finish must stay equal.
  crypto_generichash_init(&v.state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return v;
}

// Pieces may be split anywhere; only their order and content affect the hash.
void StreamVerifier::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
}

namespace {

// The signature over `signed_bytes` (the hash, or the raw file for a legacy signature), then
// the global signature over the signature and the trusted comment.
std::expected<void, MinisignError> check_signatures(const PublicKey& key,
                                                    const Signature& signature,
                                                    std::span<const std::uint8_t> signed_bytes) {
  // Both checks fail with the same error, so the caller is not told which signature was wrong.
  const auto failed = [] {
    return std::unexpected(
        error(MinisignError::Kind::verification, "The signature verification failed"));
  };
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(),
                                  signed_bytes.size(), key.key.data()) != 0) {
    return failed();
  }
  // The global signature covers the 64 signature bytes followed by the comment, 84 bytes for a
  // comment of 20. This ties the comment to this signature: one taken from another signature
  // fails.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return failed();
  }
  return {};
}

}  // namespace

std::expected<void, MinisignError> verify(const PublicKey& key, const Signature& signature,
                                          std::span<const std::uint8_t> bytes) {
  if (key.key_id != signature.key_id) {
    return std::unexpected(
        error(MinisignError::Kind::key_mismatch,
              "The signature was created with a different key than the one provided"));
  }
  if (!sodium_ready()) {
    return std::unexpected(
        error(MinisignError::Kind::algorithm,
              "This signature algorithm is not supported by this implementation"));
  }
  // A legacy signature is checked over the data itself, so no digest is made.
  if (!signature.prehashed) return check_signatures(key, signature, bytes);
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
  return check_signatures(key, signature, digest);
}

// Call once, after the last update: it closes the hash state. Data passed to update counts as
// verified only when this succeeds.
std::expected<void, MinisignError> StreamVerifier::finish() {
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return check_signatures(key_, signature_, digest);
}

}  // namespace orvane::platform::minisign
