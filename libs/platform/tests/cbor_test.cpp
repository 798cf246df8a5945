/*
 * Feeds hand-written CBOR bytes to the decoder and to read_record, and compares the values, the
 * error texts with their offsets, and what is left unread. The decoder tests cover integers,
 * strings, skipping, nesting depth, booleans and nulls; the record test builds small maps and
 * reads them into two fields. In a CBOR item the top three bits of the first byte give the type
 * and the low five a small value, a length or the size of what follows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cbor/decoder.hpp"
#include "platform/cbor/record.hpp"

namespace cbor = orvane::platform::cbor;

namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// 0x60 is the text type and the length goes into the low five bits, so this form holds at most 23
// bytes. \"a\" becomes 0x61 0x61.
std::vector<std::uint8_t> text_item(std::string_view s) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(0x60 + s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

}  // namespace

// The low five bits hold values up to 23 directly, while 24 to 27 announce 1, 2, 4 or 8 more
// bytes. The size of the form decides, not the value: 0x1A 0 0 0 1 is just 1, yet it is refused
// for u16 because it takes four bytes. A negative item stands for -1 - n, so 0x3B with eight 0xFF
// bytes is -2^64, which no 64-bit integer can hold.
TEST(CborDecoder, IntegerWidthsAgainstTheField) {
  struct Case {
    std::vector<std::uint8_t> data;
    cbor::Width width;
    std::optional<std::uint64_t> value;
    std::string error;
  } cases[] = {
      {bytes({0x17}), cbor::Width::u16, 23, ""},
      {bytes({0x18, 0xFF}), cbor::Width::u16, 255, ""},
      {bytes({0x19, 0x01, 0x00}), cbor::Width::u16, 256, ""},
      {bytes({0x1A, 0, 0, 0, 1}),
       cbor::Width::u16,
       {},
       "integer too wide: 4-byte form, expected u16 at offset 0"},
      {bytes({0x1A, 0, 0, 0, 1}), cbor::Width::u32, 1, ""},
      {bytes({0x1B, 0, 0, 0, 0, 0, 0, 0, 1}),
       cbor::Width::u32,
       {},
       "integer too wide: 8-byte form, expected u32 at offset 0"},
      {bytes({0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), cbor::Width::u64, UINT64_MAX,
       ""},
      {bytes({0x20}),
       cbor::Width::u64,
       {},
       "invalid value: integer `-1`, expected u64 at offset 0"},
      {bytes({0x3B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       cbor::Width::u64,
       {},
       "invalid value: integer `-18446744073709551616`, expected u64 at offset 0"},
      {bytes({0xF9, 0x3C, 0x00}),
       cbor::Width::u64,
       {},
       "invalid type: floating point, expected u64 at offset 0"},
      {bytes({0x1A, 0, 0}), cbor::Width::u32, {}, "unexpected end of input at offset 0"},
      {bytes({0x1C}), cbor::Width::u64, {}, "invalid additional information 28 at offset 0"},
      {bytes({0x1F}), cbor::Width::u64, {}, "invalid additional information 31 at offset 0"},
  };
  for (const auto& c : cases) {
    cbor::Decoder d(c.data);
    const auto w = c.width == cbor::Width::u16   ? "u16"
                   : c.width == cbor::Width::u32 ? "u32"
                                                 : "u64";
    auto v = d.read_unsigned(c.width, w);
    if (c.value) {
      ASSERT_TRUE(v) << v.error().text();
      EXPECT_EQ(*v, *c.value);
      // The item must be consumed whole, its following bytes included.
      EXPECT_EQ(d.remaining(), 0u);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().text(), c.error);
    }
  }
}

TEST(CborDecoder, StringsDefiniteAndIndefinite) {
  {
    // 0x7F opens a string of unknown length, 0x62 and 0x61 head chunks of two bytes and one, and
    // 0xFF closes it.
    auto data = bytes({0x7F, 0x62, 'a', 'b', 0x61, 'c', 0xFF});
    cbor::Decoder d(data);
    auto s = d.read_text("a string");
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(*s, "abc");
  }
  {
    auto data = bytes({0x5F, 0x41, 1, 0x42, 2, 3, 0xFF});
    cbor::Decoder d(data);
    // Chunk headers lie between the pieces, so no view of the input can cover the joined bytes.
    // `scratch` gives them a place and must outlive `b`.
    std::vector<std::uint8_t> scratch;
    auto b = d.read_bytes_view(scratch, "bytes");
    ASSERT_TRUE(b);
    EXPECT_EQ(std::vector<std::uint8_t>(b->begin(), b->end()), bytes({1, 2, 3}));
  }
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue. Chunks must be strings of
  // known length and of the same type as the whole, which rules out the byte string and the nested
  // 0x7F, both reported at the chunk's own offset. The string that is never closed fails at offset
  // 3, where the next chunk or the end should stand.
  struct Bad {
    std::vector<std::uint8_t> data;
    std::string error;
  } bad[] = {
      // A length far beyond the input allocates nothing and fails.
      {bytes({0x7B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}),
       "unexpected end of input at offset 0"},
      {bytes({0x62, 0xC3, 0x28}), "invalid UTF-8 in a text string at offset 0"},
      {bytes({0x7F, 0x41, 'a', 0xFF}), "invalid chunk in an indefinite-length string at offset 1"},
      {bytes({0x7F, 0x7F, 0xFF, 0xFF}), "invalid chunk in an indefinite-length string at offset 1"},
      {bytes({0x7F, 0x61, 'a'}), "unexpected end of input at offset 3"},
      {bytes({0x41, 'a'}), "invalid type: byte string, expected a string at offset 0"},
  };
  for (const auto& c : bad) {
    cbor::Decoder d(c.data);
    auto s = d.read_text("a string");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.error);
  }
}

TEST(CborDecoder, SkipsEveryKindOfItem) {
  // [1, -2, h'00', "x", [_ 1], {_ "k": null}, 24(h'01'), 1.5, 2.5f, 3.5d, true, undefined,
  // simple(99)]
  auto data =
      bytes({0x8D, 0x01, 0x21, 0x41, 0x00, 0x61, 'x',  0x9F, 0x01, 0xFF, 0xBF, 0x61, 'k',  0xF6,
             0xFF, 0xD8, 0x18, 0x41, 0x01, 0xF9, 0x3E, 0x00, 0xFA, 0x40, 0x20, 0x00, 0x00, 0xFB,
             0x40, 0x0C, 0,    0,    0,    0,    0,    0,    0xF5, 0xF7, 0xF8, 99,   0x07});
  // 0x8D heads an array of 13 items, and the final 0x07 lies outside it. Reading 7 afterwards
  // proves that skip() stopped exactly at the array's end.
  cbor::Decoder d(data);
  ASSERT_TRUE(d.skip());
  EXPECT_EQ(d.remaining(), 1u);
  auto v = d.read_unsigned(cbor::Width::u8, "u8");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 7u);

  // In order: a break with nothing open, an array of two with one element, a simple value below 32
  // in the two-byte form, and an open map that ends after a key.
  for (const auto& bad :
       {bytes({0xFF}), bytes({0x82, 0x01}), bytes({0xF8, 0x10}), bytes({0xBF, 0x01})}) {
    cbor::Decoder b(bad);
    EXPECT_FALSE(b.skip());
  }
}

TEST(CborDecoder, NestingLimitHoldsWhileSkipping) {
  // Each level costs one opening byte, 0x81 for an array of one or 0x9F for an open one, which
  // also needs its own 0xFF at the end.
  auto nested = [](int levels, bool indefinite) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(levels), indefinite ? 0x9F : 0x81);
    out.push_back(0x00);
    if (indefinite) out.insert(out.end(), static_cast<std::size_t>(levels), 0xFF);
    return out;
  };
  for (bool indefinite : {false, true}) {
    auto ok = nested(256, indefinite);
    cbor::Decoder d(ok);
    EXPECT_TRUE(d.skip());
    // The opening bytes of 257 arrays sit at offsets 0 to 256, so the error points at the first
    // array beyond the limit.
    auto deep = nested(257, indefinite);
    cbor::Decoder e(deep);
    auto r = e.skip();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "recursion limit exceeded at offset 256");
  }
  // Far deeper input fails the same way, without exhausting the stack.
  std::vector<std::uint8_t> huge(1'000'000, 0x81);
  cbor::Decoder h(huge);
  EXPECT_FALSE(h.skip());
}

TEST(CborRecord, KnownUnknownDuplicateAndMissingKeys) {
  // The second member marks a required field: a map without `a` fails below, one without `b`
  // passes.
  const cbor::Field fields[] = {{"a", true}, {"b", false}};
  auto read = [&](const std::vector<std::uint8_t>& data, std::uint64_t& a, std::uint64_t& b) {
    cbor::Decoder d(data);
    // The callback gets the index into `fields` and must consume the value from the decoder;
    // values of unknown keys never reach it.
    return cbor::read_record(d, "struct T", fields,
                             [&](std::size_t i) -> std::expected<void, cbor::CborError> {
                               auto v = d.read_unsigned(cbor::Width::u64, "u64");
                               if (!v) return std::unexpected(v.error());
                               (i == 0 ? a : b) = *v;
                               return {};
                             });
  };
  // Builds a map with one-byte headers and values, so entry counts and values must stay below 24.
  // {\"a\", 1} alone gives 0xA1 0x61 0x61 0x01, or 0xBF 0x61 0x61 0x01 0xFF when indefinite.
  auto map = [](std::initializer_list<std::pair<std::string_view, int>> entries, bool indefinite) {
    std::vector<std::uint8_t> out{
        static_cast<std::uint8_t>(indefinite ? 0xBF : 0xA0 + entries.size())};
    for (const auto& [k, v] : entries) {
      auto t = text_item(k);
      out.insert(out.end(), t.begin(), t.end());
      out.push_back(static_cast<std::uint8_t>(v));
    }
    if (indefinite) out.push_back(0xFF);
    return out;
  };
  for (bool indefinite : {false, true}) {
    std::uint64_t a = 0, b = 0;
    ASSERT_TRUE(read(map({{"x", 9}, {"a", 1}, {"b", 2}}, indefinite), a, b));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    // An unknown key given twice is skipped like any other.
    EXPECT_TRUE(read(map({{"x", 9}, {"x", 9}, {"a", 1}}, indefinite), a, b));
    auto dup = read(map({{"a", 1}, {"a", 2}}, indefinite), a, b);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message, "duplicate field `a`");
    auto missing = read(map({{"b", 1}}, indefinite), a, b);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `a`");
  }
  std::uint64_t a = 0, b = 0;
  auto not_map = read(bytes({0x80}), a, b);
  ASSERT_FALSE(not_map);
  EXPECT_EQ(not_map.error().text(), "invalid type: array, expected struct T at offset 0");
  // A map of one entry whose key is the integer 1, so the error points at the key and not at the
  // map.
  auto int_key = read(bytes({0xA1, 0x01, 0x01}), a, b);
  ASSERT_FALSE(int_key);
  EXPECT_EQ(int_key.error().text(), "invalid type: integer `1`, expected a text key at offset 1");
}

TEST(CborDecoder, BooleansAndNulls) {
  // One byte per item: false, true, null, undefined and 1. A refused read consumes nothing, so
  // skip_null() still finds the undefined after read_bool() failed on it, and counts it as a null.
  // On the 1 it returns false without moving, which is why the last error is at offset 4.
  auto data = bytes({0xF4, 0xF5, 0xF6, 0xF7, 0x01});
  cbor::Decoder d(data);
  EXPECT_EQ(d.read_bool("a boolean"), false);
  EXPECT_EQ(d.read_bool("a boolean"), true);
  EXPECT_EQ(d.skip_null(), true);
  EXPECT_FALSE(d.read_bool("a boolean"));  // undefined is no boolean
  EXPECT_EQ(d.skip_null(), true);
  EXPECT_EQ(d.skip_null(), false);
  auto v = d.read_bool("a boolean");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "invalid type: integer `1`, expected a boolean at offset 4");
}
