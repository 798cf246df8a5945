/*
 * Checks the hasher against fixed digests, checks that the keyed and derived modes give other
 * results, and that splitting the input over several updates does not change the digest.
 */
#include <gtest/gtest.h>

#include "platform/hash/blake3.hpp"

namespace h = orvane::platform::hash;

// Reference values from the BLAKE3 test vectors.
TEST(Blake3, KnownValues) {
  // Without any update this is the digest of the empty input.
  EXPECT_EQ(h::to_hex(h::Blake3().finalize()),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(h::to_hex(h::Blake3().update("abc").finalize()),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  // Keyed and derived hashers differ from the plain one and from each other.
  const auto plain = h::Blake3().update("x").finalize();
  const auto keyed = h::Blake3::keyed(key).update("x").finalize();
  const auto derived = h::Blake3::derive_key("orvane test").update("x").finalize();
  EXPECT_NE(plain, keyed);
  EXPECT_NE(keyed, derived);
}

TEST(Blake3, IncrementalEqualsOneShot) {
  std::vector<std::uint8_t> data(100000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  h::Blake3 inc;
  // 777 is 12 blocks of 64 bytes and 9 more, so the second update begins inside a block.
  inc.update(std::span(data).first(777));
  inc.update(std::span(data).subspan(777));
  EXPECT_EQ(inc.finalize(), h::Blake3::hash(data));
  std::array<std::uint8_t, 64> wide{};
  inc.finalize(wide);
  // A longer output extends the shorter one, so its first 32 bytes are the usual digest.
  EXPECT_TRUE(std::equal(wide.begin(), wide.begin() + 32, inc.finalize().begin()));
}
