#include <gtest/gtest.h>

#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/crypto/object_cipher.hpp"
#include "quarn-core/crypto/object_opener.hpp"
#include "quarn-core/encoding/base64url.hpp"
#include "test_helpers.hpp"

namespace quarn {
namespace {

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
  EXPECT_NE(derive_object_key(c, a.digest()), derive_object_key(c, b.digest()));
  EXPECT_NE(derive_object_key(c, a.digest()), derive_object_key(p, a.digest()));
}

TEST(KeySchedule, DepotKekText) {
  const Key kek = fixed_kek();
  EXPECT_EQ(decode_kek(base64url_encode(kek)), kek);
  EXPECT_FALSE(decode_kek(base64url_encode(std::span(kek).first(31))));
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
    expect_failed(decrypt_object(key, h, std::span(*sealed).first(n)),
                  "length " + std::to_string(n));
  }
  expect_failed(decrypt_object(key, h, std::span(*sealed).first(sealed->size() - 1)), "truncated");
  // The kek itself, another derived key, another nonce, a key of the wrong length.
  expect_failed(decrypt_object(fixed_kek(), h, *sealed), "kek");
  expect_failed(decrypt_object(derive_chunk_kek(fixed_kek()), h, *sealed), "chunk key");
  expect_failed(decrypt_object(key, Multihash::of(std::string_view("other")), *sealed), "nonce");
  expect_failed(decrypt_object(std::span(key).first(31), h, *sealed), "31-byte key");
  EXPECT_EQ(encrypt_object(std::span(key).first(16), h, plain).error().kind(),
            ContentError::Kind::encryption_failed);

  // An empty plaintext is a bare tag.
  const Multihash empty = Multihash::of(std::string_view(""));
  auto sealed_empty = encrypt_object(key, empty, {});
  ASSERT_TRUE(sealed_empty);
  EXPECT_EQ(sealed_empty->size(), kTagSize);
  EXPECT_TRUE(decrypt_object(key, empty, *sealed_empty));
}

TEST(ObjectOpener, OpensAnObjectInAnyPiecesAndOnlyWithItsTag) {
  const auto plain = test::pattern(1000, 5);
  const Multihash h = Multihash::of(plain);
  const Key key = derive_object_key(derive_chunk_kek(fixed_kek()), h.digest());
  auto sealed = encrypt_object(key, h, plain);
  ASSERT_TRUE(sealed);
  // Feeds the object in pieces of the given sizes (the last piece takes the rest).
  auto open = [&](const std::vector<std::uint8_t>& object, std::vector<std::size_t> sizes,
                  ObjectOpener& opener) {
    orvane::platform::memory::ByteBuffer out;
    std::size_t at = 0;
    sizes.push_back(object.size());
    for (std::size_t n : sizes) {
      n = std::min(n, object.size() - at);
      EXPECT_TRUE(opener.update(std::span(object).subspan(at, n), out));
      at += n;
    }
    return std::pair{opener.finish(), std::vector<std::uint8_t>(out.begin(), out.end())};
  };
  // Pieces that end inside the tag, exactly at its start, or hold less than a tag.
  for (const auto& sizes : std::vector<std::vector<std::size_t>>{
           {}, {1}, {7, 1, 1}, {1000}, {1001}, {1010, 3}, {1015, 1}, {16, 16, 16}, {999, 2, 14}}) {
    ObjectOpener opener(key, h);
    const auto [ok, out] = open(*sealed, sizes, opener);
    EXPECT_TRUE(ok) << sizes.size();
    EXPECT_EQ(out, plain) << sizes.size();
  }
  // A second attempt after a restart opens the object again from its start.
  ObjectOpener again(key, h);
  std::vector<std::uint8_t> half(sealed->begin(), sealed->begin() + 400);
  orvane::platform::memory::ByteBuffer scrap;
  EXPECT_TRUE(again.update(half, scrap));
  ASSERT_TRUE(again.restart());
  EXPECT_EQ(open(*sealed, {300}, again), std::pair(true, plain));

  // Any changed byte, of the body or the tag, a truncated object, another key or nonce.
  for (std::size_t i : {std::size_t{0}, std::size_t{999}, std::size_t{1000}, sealed->size() - 1}) {
    auto bad = *sealed;
    bad[i] ^= 0x01;
    ObjectOpener opener(key, h);
    EXPECT_FALSE(open(bad, {500}, opener).first) << "byte " << i;
  }
  for (std::size_t n : {std::size_t{0}, kTagSize - 1, sealed->size() - 1}) {
    ObjectOpener opener(key, h);
    EXPECT_FALSE(
        open(std::vector<std::uint8_t>(sealed->begin(), sealed->begin() + n), {}, opener).first)
        << "length " << n;
  }
  ObjectOpener other_key(derive_chunk_kek(fixed_kek()), h);
  EXPECT_FALSE(open(*sealed, {}, other_key).first);
  ObjectOpener other_nonce(key, Multihash::of(std::string_view("other")));
  EXPECT_FALSE(open(*sealed, {}, other_nonce).first);
}

TEST(ObjectPaths, ChunkAndDeltaPaths) {
  const Multihash h = Multihash::of(std::string_view("x"));
  EXPECT_EQ(format_chunk_path("1001", h), "/depot/1001/c/" + h.text());
  EXPECT_EQ(format_delta_path("1001", h), "/depot/1001/d/" + h.text());
}

}  // namespace
}  // namespace quarn
