#include <gtest/gtest.h>

#include "platform/text/byte_size.hpp"
#include "platform/text/utf8.hpp"

namespace text = orvane::platform::text;

TEST(Utf8, Validity) {
  EXPECT_TRUE(text::is_valid_utf8("plain é € 𝄞"));
  for (std::string_view bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"}) {
    EXPECT_FALSE(text::is_valid_utf8(bad)) << testing::PrintToString(bad);
  }
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  // The Unicode standard's example: one U+FFFD per maximal subpart.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xE2\x82" "x", "\uFFFD" "x"},  // a truncated three-byte sequence is one subpart
      {"\xF0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // F0 80 cannot start a valid sequence
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogates
      {"ok", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::to_utf8_lossy(c.in), c.out);
}

TEST(Utf8, ClipsAtACharacterBoundary) {
  EXPECT_EQ(text::clip_utf8("short", 5), "short");
  EXPECT_EQ(text::clip_utf8("abcdef", 3), "abc\u2026");
  // "é" is two bytes: a cut inside it keeps neither half.
  EXPECT_EQ(text::clip_utf8("a\u00e9b", 2), "a\u2026");
  EXPECT_EQ(text::clip_utf8("\u00e9\u00e9", 0), "\u2026");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim("\u3000\t a b \u00A0\u2029"), "a b");
  EXPECT_EQ(text::trim("\u200B x"), "\u200B x");  // zero-width space is not white space
  EXPECT_EQ(text::trim(" \xFF "), "\xFF");
  EXPECT_EQ(text::trim("   "), "");
}

// The interface's own spelling of sizes, so that a refusal reads like the numbers around it.
TEST(ByteSize, BinaryUnitsWithThreeFigures) {
  struct Case {
    std::uint64_t bytes;
    std::string_view text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1536, "1.50 KiB"},
      {7u << 20, "7.00 MiB"},
      {10u << 20, "10.0 MiB"},
      {(1024u << 20) - 1, "1024.0 MiB"},
      {std::uint64_t{3} << 40, "3.00 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::byte_size(c.bytes), c.text) << c.bytes;
}
