/*
 * Seals and opens whole objects held in memory with OpenSSL's AES-256-GCM. Both directions run the
 * same way: start() prepares a context from key and digest, run() passes the body through it, and
 * the caller then finishes the message and sets or fetches the tag. Decryption goes through
 * open_into(), which writes the output before the tag is checked, so its callers must drop or
 * clear that output when it returns false. No cipher state outlives a call.
 */
#include "quarn-core/crypto/object_cipher.hpp"

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/evp.h>

#include "platform/log/log.hpp"

namespace quarn {

namespace {

constexpr std::string_view kLog = "quarn::crypto";
constexpr std::size_t kNonceSize = 12;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// OpenSSL takes lengths as int: larger objects go through in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;

// Advances input and output by the same offset, so `out` may be the start of `in` itself. A body
// of 2.5 GiB goes through as 1 GiB, 1 GiB and 0.5 GiB, each of which fits an int. Empty input
// makes no call and succeeds.
bool run(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out, bool encrypt) {
  std::size_t done = 0;
  while (done < in.size()) {
    const std::size_t n = std::min(kPiece, in.size() - done);
    int written = 0;
    const int ok =
        encrypt
            ? EVP_EncryptUpdate(ctx, out + done, &written, in.data() + done, static_cast<int>(n))
            : EVP_DecryptUpdate(ctx, out + done, &written, in.data() + done, static_cast<int>(n));
    // GCM turns out as many bytes as it takes in, so a different count is a failure; `done` could
    // not serve as the output offset otherwise.
    if (ok != 1 || written != static_cast<int>(n)) return false;
    done += n;
  }
  return true;
}

// Null on any failure. The key's length is not checked here, yet OpenSSL reads 32 bytes from
// key.data(), so callers must have checked it first.
Ctx start(std::span<const std::uint8_t> key, const Multihash& hash, bool encrypt) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  // The cipher is chosen alone at first, because the nonce length is a setting of the cipher and
  // has to be in place before the nonce is handed over with the key.
  if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return nullptr;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1)
    return nullptr;
  if (init(ctx.get(), nullptr, nullptr, key.data(), hash.digest().data()) != 1) return nullptr;
  return ctx;
}

}  // namespace

namespace {

// Decrypts `ciphertext` (body and tag) into `out`, which may be the body itself.
bool open_into(std::span<const std::uint8_t> key, const Multihash& hash,
               std::span<const std::uint8_t> ciphertext, std::uint8_t* out) {
  namespace log = orvane::platform::log;
  // Asked first so that the hash's text is not built when tracing is off.
  if (log::enabled(log::Level::trace, kLog)) {
    log::trace(kLog, "decrypting", {{"hash", hash.text()}, {"ciphertext_len", ciphertext.size()}});
  }
  // The length check must come before the subtraction below, which would wrap. Exactly 16 bytes
  // pass: the body is then empty and the tag alone decides.
  if (key.size() != 32 || ciphertext.size() < kTagSize) return false;
  Ctx ctx = start(key, hash, false);
  if (!ctx) return false;
  const auto body = ciphertext.first(ciphertext.size() - kTagSize);
  // Copied first: an in-place decryption overwrites nothing past the body, but the tag must
  // be read before anything could.
  std::uint8_t tag[kTagSize];
  std::copy(ciphertext.end() - kTagSize, ciphertext.end(), tag);
  if (!run(ctx.get(), body, out, false)) return false;
  // OpenSSL compares the tag in the final call, so it has to be set before that. GCM has no last
  // block to write, and `sink` is there only to give the call a valid output pointer.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) return false;
  int tail = 0;
  std::uint8_t sink[16];
  return EVP_DecryptFinal_ex(ctx.get(), sink, &tail) == 1;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ContentError> decrypt_object(
    std::span<const std::uint8_t> key, const Multihash& hash,
    std::span<const std::uint8_t> ciphertext) {
  // Input shorter than a tag gets an empty vector instead of a wrapped size, and open_into() then
  // reports the failure. 100 bytes of input give 84 of plaintext.
  std::vector<std::uint8_t> plain(ciphertext.size() < kTagSize ? 0 : ciphertext.size() - kTagSize);
  if (!open_into(key, hash, ciphertext, plain.data()))
    return std::unexpected(ContentError::decryption_failed());
  return plain;
}

namespace {

// One body for both buffer types, which need data(), size(), clear() and resize() and a conversion
// to a span.
template <class Bytes>
std::expected<void, ContentError> open_in_place(std::span<const std::uint8_t> key,
                                                const Multihash& hash, Bytes& object) {
  if (!open_into(key, hash, object, object.data())) {
    object.clear();
    return std::unexpected(ContentError::decryption_failed());
  }
  // Cuts off the tag, which still follows the plaintext. The size cannot wrap, since open_into()
  // succeeds only with at least a tag's worth of bytes.
  object.resize(object.size() - kTagSize);
  return {};
}

}  // namespace

std::expected<void, ContentError> decrypt_object_in_place(std::span<const std::uint8_t> key,
                                                          const Multihash& hash,
                                                          std::vector<std::uint8_t>& object) {
  return open_in_place(key, hash, object);
}

std::expected<void, ContentError> decrypt_object_in_place(
    std::span<const std::uint8_t> key, const Multihash& hash,
    orvane::platform::memory::ByteBuffer& object) {
  return open_in_place(key, hash, object);
}

std::expected<std::vector<std::uint8_t>, ContentError> encrypt_object(
    std::span<const std::uint8_t> key, const Multihash& hash,
    std::span<const std::uint8_t> plaintext) {
  if (key.size() != 32) return std::unexpected(ContentError::encryption_failed());
  Ctx ctx = start(key, hash, true);
  if (!ctx) return std::unexpected(ContentError::encryption_failed());
  // Ciphertext is as long as the plaintext, with the tag after it: 100 bytes make 116, the tag
  // starting at offset 100. Empty plaintext makes a tag alone.
  std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
  if (!run(ctx.get(), plaintext, out.data(), true))
    return std::unexpected(ContentError::encryption_failed());
  int tail = 0;
  std::uint8_t sink[16];
  if (EVP_EncryptFinal_ex(ctx.get(), sink, &tail) != 1)
    return std::unexpected(ContentError::encryption_failed());
  // The tag can be fetched only after the final call, which completes it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out.data() + plaintext.size()) != 1) {
    return std::unexpected(ContentError::encryption_failed());
  }
  return out;
}

}  // namespace quarn
