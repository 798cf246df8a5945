/*
 * Decrypts an object piece by piece, holding back up to 16 trailing bytes that may turn out to be
 * the tag. The constructor starts the cipher through restart(); update() then takes the pieces in
 * body order, and finish() checks the held bytes as the tag. A cipher failure is kept in
 * `failed_`, which makes later calls to update() and finish() return false until restart()
 * succeeds.
 */
#include "quarn-core/crypto/object_opener.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include <openssl/evp.h>

namespace quarn {

struct ObjectOpener::Cipher {
  struct Free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx{EVP_CIPHER_CTX_new()};
};

namespace {

// OpenSSL takes lengths as int.
constexpr std::size_t kPiece = std::size_t{1} << 30;

}  // namespace

// The result of restart() is not returned from here, but it stays in `failed_`, so the first
// update() reports it. The nonce is kept for later restarts.
ObjectOpener::ObjectOpener(const Key& key, const Multihash& hash)
    : cipher_(std::make_unique<Cipher>()), key_(key) {
  std::copy_n(hash.digest().begin(), nonce_.size(), nonce_.begin());
  restart();
}

// Defaulted here, where Cipher is complete, as the unique_ptr needs to delete it.
ObjectOpener::ObjectOpener(ObjectOpener&&) noexcept = default;
ObjectOpener& ObjectOpener::operator=(ObjectOpener&&) noexcept = default;
ObjectOpener::~ObjectOpener() = default;

// Touches no output: what an earlier attempt appended stays in the caller's buffer.
bool ObjectOpener::restart() {
  tail_size_ = 0;
  EVP_CIPHER_CTX* ctx = cipher_->ctx.get();
  failed_ = ctx == nullptr ||
            EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_.size()),
                                nullptr) != 1 ||
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key_.data(), nonce_.data()) != 1;
  return !failed_;
}

bool ObjectOpener::update(std::span<const std::uint8_t> piece,
                          orvane::platform::memory::MappedByteBuffer& out) {
  if (failed_) return false;
  const std::size_t seen = tail_size_ + piece.size();
  // With no more than 16 bytes seen, all of them could be the tag, so nothing is decrypted yet.
  if (seen <= kTagSize) {
    std::memcpy(tail_.data() + tail_size_, piece.data(), piece.size());
    tail_size_ = seen;
    return true;
  }
  // Everything but the last tag-sized bytes: first what the tail held, then the piece.
  const std::size_t open = seen - kTagSize;
  // With a full tail, a piece of 100 opens 16 bytes from the tail and 84 from the piece. A piece
  // of 5 opens 5 from the tail and none of its own.
  const std::size_t from_tail = std::min(tail_size_, open);
  const std::size_t from_piece = open - from_tail;
  const std::size_t at = out.size();
  out.resize(at + open);
  std::uint8_t* dst = out.data() + at;
  // `dst` moves on across both calls below, which puts the tail's bytes ahead of the piece's.
  auto run = [&](const std::uint8_t* src, std::size_t n) {
    while (n > 0) {
      const std::size_t step = std::min(n, kPiece);
      int written = 0;
      if (EVP_DecryptUpdate(cipher_->ctx.get(), dst, &written, src, static_cast<int>(step)) != 1 ||
          written != static_cast<int>(step))
        return false;
      dst += step;
      src += step;
      n -= step;
    }
    return true;
  };
  if (!run(tail_.data(), from_tail) || !run(piece.data(), from_piece)) {
    failed_ = true;
    // Takes back this piece's output only; plaintext from earlier pieces remains.
    out.resize(at);
    return false;
  }
  // The new tail: what the tail kept beyond the opened part, then the piece's end.
  const std::size_t kept = tail_size_ - from_tail;
  // The ranges can overlap, hence memmove: after a piece of 5, the 11 bytes kept move from offset
  // 5 to 0 and the piece's 5 follow them.
  std::memmove(tail_.data(), tail_.data() + from_tail, kept);
  std::memcpy(tail_.data() + kept, piece.data() + from_piece, piece.size() - from_piece);
  tail_size_ = kept + piece.size() - from_piece;
  return true;
}

bool ObjectOpener::finish() {
  if (failed_ || tail_size_ != kTagSize) return false;
  EVP_CIPHER_CTX* ctx = cipher_->ctx.get();
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tail_.data()) != 1)
    return false;
  int n = 0;
  std::uint8_t sink[16];
  failed_ = EVP_DecryptFinal_ex(ctx, sink, &n) != 1;
  return !failed_;
}

}  // namespace quarn
