/*
 * Checks the path a content object takes from a depot key to a CDN name. A kek yields separate
 * manifest, patch and chunk keys; the chunk key and the digest of the plaintext yield the key of
 * one object, and the same hash serves as the nonce. Sealing, opening into a new buffer and
 * opening in place must therefore all be given the same key and hash. The tests then break each
 * input in turn and expect one uniform failure.
 */
#include <gtest/gtest.h>

#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/crypto/object_cipher.hpp"
#include "quarn-core/encoding/base64url.hpp"
#include "test_helpers.hpp"

namespace quarn {
namespace {

// Byte i is i * 7 + 3, so the key starts 3, 10, 17 and no two of its bytes are equal, which makes
// a shifted or swapped byte visible.
Key fixed_kek() {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return k;
}

TEST(KeySchedule, DerivedKeysDiffer) {
  const Key kek = fixed_kek();
  const Key m = derive_manifest_kek(kek), p = derive_patch_kek(kek), c = derive_chunk_kek(kek);
  EXPECT_NE(m, p);
  EXPECT_NE(p, c);
  EXPECT_NE(m, c);
  EXPECT_NE(m, kek);
  const auto a = Multihash::of(std::string_view("chunk a")),
             b = Multihash::of(std::string_view("chunk b"));
  // One parent key with two digests, then one digest with two parent keys: both inputs must reach
  // the derived key.
  EXPECT_NE(derive_object_key(c, a.digest()), derive_object_key(c, b.digest()));
  EXPECT_NE(derive_object_key(c, a.digest()), derive_object_key(p, a.digest()));
}

TEST(KeySchedule, DepotKekText) {
  const Key kek = fixed_kek();
  EXPECT_EQ(decode_kek(base64url_encode(kek)), kek);
  EXPECT_FALSE(decode_kek(base64url_encode(std::span(kek).first(31))));
  // Takes a text that decodes and adds one character, so the refusal comes from the trailing "="
  // alone.
  EXPECT_FALSE(decode_kek(base64url_encode(kek) + "="));
  EXPECT_FALSE(decode_kek(""));
}

TEST(ObjectCipher, RoundTripAndEveryTamperFails) {
  const auto plain = test::pattern(1000);
  const Multihash h = Multihash::of(plain);
  const Key key = derive_object_key(derive_chunk_kek(fixed_kek()), h.digest());
  auto sealed = encrypt_object(key, h, plain);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), plain.size() + kTagSize);
  auto opened = decrypt_object(key, h, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);

  // Each failure must look the same from outside, in kind and in message. The ASSERT leaves just
  // this lambda, so error() is not read on a success and the later cases still run.
  auto expect_failed = [](const auto& r, const std::string& what) {
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().kind(), ContentError::Kind::decryption_failed) << what;
    EXPECT_EQ(r.error().message(), "decryption failed");
  };
  // Any byte of the body or of the tag.
  for (std::size_t i :
       {std::size_t{0}, std::size_t{500}, plain.size() - 1, plain.size(), sealed->size() - 1}) {
    auto bad = *sealed;
    bad[i] ^= 0x01;
    expect_failed(decrypt_object(key, h, bad), "byte " + std::to_string(i));
  }
  // Short bodies, down to nothing.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, kTagSize - 1}) {
    // With fewer than kTagSize bytes there is no whole tag to compare.
    expect_failed(decrypt_object(key, h, std::span(*sealed).first(n)),
                  "length " + std::to_string(n));
  }
  expect_failed(decrypt_object(key, h, std::span(*sealed).first(sealed->size() - 1)), "truncated");
  // The kek itself, another derived key, another nonce, a key of the wrong length.
  expect_failed(decrypt_object(fixed_kek(), h, *sealed), "kek");
  expect_failed(decrypt_object(derive_chunk_kek(fixed_kek()), h, *sealed), "chunk key");
  expect_failed(decrypt_object(key, Multihash::of(std::string_view("other")), *sealed), "nonce");
  expect_failed(decrypt_object(std::span(key).first(31), h, *sealed), "31-byte key");
  // The same sort of bad key is reported as encryption_failed on this side, not as
  // decryption_failed.
  EXPECT_EQ(encrypt_object(std::span(key).first(16), h, plain).error().kind(),
            ContentError::Kind::encryption_failed);

  // An empty plaintext is a bare tag.
  const Multihash empty = Multihash::of(std::string_view(""));
  auto sealed_empty = encrypt_object(key, empty, {});
  ASSERT_TRUE(sealed_empty);
  EXPECT_EQ(sealed_empty->size(), kTagSize);
  EXPECT_TRUE(decrypt_object(key, empty, *sealed_empty));
}

// A chunk's object as received into a buffer of the pipeline, opened where it lies: the
// plaintext is left only when the tag verifies, and nothing of it otherwise.
TEST(ObjectCipher, OpensAReceivedObjectInItsOwnBuffer) {
  using orvane::platform::memory::ByteBuffer;
  const auto plain = test::pattern(70000, 5);
  const Multihash h = Multihash::of(plain);
  const Key key = derive_object_key(derive_chunk_kek(fixed_kek()), h.digest());
  auto sealed = encrypt_object(key, h, plain);
  ASSERT_TRUE(sealed);
  auto received = [&](std::span<const std::uint8_t> bytes) {
    // Room to spare, as a buffer of a size class has.
    ByteBuffer b;
    b.reserve(bytes.size() + 4096);
    b.assign(bytes.begin(), bytes.end());
    return b;
  };
  ByteBuffer body = received(*sealed);
  // Taken before opening, so the comparison below shows that the bytes were neither moved nor
  // reallocated.
  const auto* at = body.data();
  ASSERT_TRUE(decrypt_object_in_place(key, h, body));
  // Equality also proves that the tag was cut off: the body shrinks from 70000 + kTagSize bytes to
  // 70000.
  EXPECT_EQ(std::vector<std::uint8_t>(body.begin(), body.end()), plain);
  EXPECT_EQ(body.data(), at) << "opened where it was received";

  struct Case {
    std::string name;
    std::vector<std::uint8_t> object;
    Key key;
    Multihash hash;
  };
  std::vector<Case> cases;
  // First and last byte of the ciphertext, then first and last byte of the tag.
  for (std::size_t i :
       {std::size_t{0}, std::size_t{69999}, std::size_t{70000}, sealed->size() - 1}) {
    auto bad = *sealed;
    bad[i] ^= 0x01;
    cases.push_back({"byte " + std::to_string(i), bad, key, h});
  }
  for (std::size_t n : {std::size_t{0}, kTagSize - 1, sealed->size() - 1}) {
    cases.push_back({"length " + std::to_string(n),
                     std::vector<std::uint8_t>(sealed->begin(), sealed->begin() + n), key, h});
  }
  cases.push_back({"another key", *sealed, derive_chunk_kek(fixed_kek()), h});
  cases.push_back({"another nonce", *sealed, key, Multihash::of(std::string_view("other"))});
  for (const auto& c : cases) {
    ByteBuffer b = received(c.object);
    auto r = decrypt_object_in_place(c.key, c.hash, b);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), ContentError::Kind::decryption_failed) << c.name;
    EXPECT_TRUE(b.empty()) << c.name << ": no unverified plaintext is left";
  }
}

TEST(ObjectPaths, ChunkAndDeltaPaths) {
  const Multihash h = Multihash::of(std::string_view("x"));
  // The leading slash belongs to the result; code that looks the object up under a local folder
  // has to strip it.
  EXPECT_EQ(format_chunk_path("1001", h), "/depot/1001/c/" + h.text());
  EXPECT_EQ(format_delta_path("1001", h), "/depot/1001/d/" + h.text());
}

}  // namespace
}  // namespace quarn
