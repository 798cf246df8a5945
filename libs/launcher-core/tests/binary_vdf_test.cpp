/*
 * Tests the binary VDF reader and writer on byte strings built by hand. Most documents go through
 * read, and what was accepted goes through written and must come out as the same bytes. The other
 * tests cover reading from a position inside a larger buffer and the limits on nesting depth and
 * entry count.
 */
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launcher-core/vdf/binary_vdf.hpp"

namespace core = orvane::core;
using namespace std::string_literals;

namespace {

// The span only points into the text, so the string has to outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::expected<core::VdfValue::Map, core::VdfReadError> read(
    std::string_view s, std::size_t max_entries = core::kMaxVdfEntries) {
  return core::read_binary_vdf_document(bytes_of(s), max_entries);
}

std::string written(const core::VdfValue::Map& m) {
  std::string out;
  core::write_binary_vdf(m, out);
  return out;
}

struct Case {
  const char* what;
  // A std::string with its own length, because the documents are full of zero bytes that would end
  // a C string.
  std::string bytes;
  bool readable;
};

}  // namespace

TEST(BinaryVdf, ReadsWhatItShouldAndWritesItBackByteForByte) {
  // The s suffix keeps the zero bytes, the first of which opens the literal. The pieces are split
  // where a hex escape would otherwise swallow the next character: \x01 followed by "AppName"
  // would read the A as a digit. The four 08 bytes at the end close "tags", "0", "shortcuts" and
  // the root.
  const std::string shortcut =
      "\x00shortcuts\x00\x00"
      "0\x00\x02"
      "appid\x00\x01\x02\x03\x84"
      "\x01"
      "AppName\x00PELLIX\x00\x00tags\x00\x01"
      "0\x00VR\x00\x08\x08\x08\x08"s;
  const Case cases[] = {
      {"one end byte: an empty document", "\x08"s, true},
      {"empty input", ""s, false},
      {"a second end byte after the root", "\x08\x08"s, false},
      {"a shortcuts file as Steam writes it", shortcut, true},
      {"an empty key", "\x01\x00value\x00\x08"s, true},
      {"a string that is not UTF-8", "\x01k\x00\xff\xfe\xc3\x28\x00\x08"s, true},
      {"4-byte kinds 03 04 06",
       "\x03"
       "a\x00\x01\x02\x03\x04\x04"
       "b\x00\xff\xff\xff\xff\x06"
       "c\x00zzzz\x08"s,
       true},
      {"8-byte kinds 07 0A",
       "\x07"
       "a\x00"
       "12345678\x0a"
       "b\x00\x00\x00\x00\x00\x00\x00\x00\x01\x08"s,
       true},
      {"duplicate keys stay two entries",
       "\x01k\x00"
       "a\x00\x01k\x00"
       "b\x00\x08"s,
       true},
      {"type 05",
       "\x05k\x00"
       "abcd\x08"s,
       false},
      {"type 09 nested",
       "\x00m\x00\x09k\x00"
       "abcd\x08\x08"s,
       false},
      {"type 0B",
       "\x0bk\x00"
       "abcd\x08"s,
       false},
      {"type FF",
       "\xffk\x00"
       "abcd\x08"s,
       false},
      {"ends right after a type byte", "\x01"s, false},
      {"ends inside a key", "\x01ke"s, false},
      {"ends inside a string", "\x01k\x00val"s, false},
      {"ends inside an int32", "\x02k\x00\x01\x02"s, false},
      {"ends inside an 8-byte value", "\x07k\x00\x01\x02\x03\x04\x05"s, false},
      {"a nested map without its end", "\x00m\x00\x01k\x00v\x00"s, false},
      {"the root without its end", "\x01k\x00v\x00"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = read(c.bytes);
    // An ASSERT leaves the test at the first mismatch, so the error is never asked of a document
    // that was read.
    ASSERT_EQ(doc.has_value(), c.readable);
    if (doc) {
      // Comparing bytes also proves that order, duplicate keys and text that is not UTF-8 survive,
      // with no need to look at the tree.
      EXPECT_EQ(written(*doc), c.bytes);
    } else {
      EXPECT_EQ(doc.error().kind, core::VdfReadError::Kind::unreadable);
    }
  }
}

TEST(BinaryVdf, KeepsOrderKindsAndDuplicates) {
  // Three entries: string "a", an int32 and an empty map with an empty key, the first two sharing
  // the key "k". The bytes FE FF FF FF are little-endian, hence -2. The first 08 closes the map,
  // the second the root.
  auto doc = read(
      "\x01k\x00"
      "a\x00\x02k\x00\xfe\xff\xff\xff\x00\x00\x08\x08"s);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->size(), 3u);
  EXPECT_EQ(*(*doc)[0].value.string(), "a");
  EXPECT_EQ(*(*doc)[1].value.int32(), -2);
  EXPECT_EQ((*doc)[2].key, "");
  EXPECT_TRUE((*doc)[2].value.map()->empty());
  EXPECT_EQ(written({}), "\x08");
}

TEST(BinaryVdf, ReadsFromAPositionAndStopsAfterTheEndByte) {
  const std::string input = "xx\x01k\x00v\x00\x08tail"s;
  std::size_t position = 2;
  auto body = core::read_binary_vdf(bytes_of(input), position);
  ASSERT_TRUE(body);
  // The body starts at 2 and takes six bytes, its end byte included, so reading stops at 8 and
  // "tail" is left alone.
  EXPECT_EQ(position, 8u);
  // Starting at the very end leaves not even an end byte to read: the call fails and the position
  // stays.
  std::size_t at_end = input.size();
  EXPECT_FALSE(core::read_binary_vdf(bytes_of(input), at_end));
  EXPECT_EQ(at_end, input.size());
}

TEST(BinaryVdf, RefusesDeepNestingWithoutExhaustingTheStack) {
  // The root counts as one level, so depth 3 means two opened maps and three end bytes. The
  // document is well formed at every depth, which leaves the depth as the only ground for refusal.
  auto nested = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 1; i < depth; ++i) s += "\x00m\x00"s;
    s.append(depth, '\x08');
    return s;
  };
  EXPECT_TRUE(read(nested(core::kMaxVdfDepth)));
  EXPECT_FALSE(read(nested(core::kMaxVdfDepth + 1)));
  EXPECT_FALSE(read(nested(100000)));
}

// Every entry at any depth counts against the read's budget, before its value is read: a file
// of empty entries cannot build a tree far larger than itself.
TEST(BinaryVdf, RefusesMoreEntriesThanItsBudget) {
  using Kind = core::VdfReadError::Kind;
  // The root's "a" and "m", and "b" inside "m".
  const std::string three =
      "\x01"
      "a\x00x\x00\x00m\x00\x01"
      "b\x00y\x00\x08\x08"s;
  std::string empty_entries;
  // Each entry takes three bytes: type, empty key, end byte. 16 MiB / 3 - 1 is 5592404 entries,
  // which with the root's end byte makes 16777213 bytes, just under 16 MiB.
  for (std::size_t i = 0; i < (std::size_t{16} << 20) / 3 - 1; ++i)
    empty_entries += "\x00\x00\x08"s;
  empty_entries += "\x08";
  struct Budget {
    const char* what;
    std::string bytes;
    std::size_t max_entries;
    // Empty when the document must be read.
    std::optional<Kind> refused;
  };
  // The limit is inclusive: three entries pass with 3, and with 2 the refusal falls on "b" inside
  // "m". The root is no entry, so an empty document passes with 0. The malformed case holds a
  // single entry, so it must fail for its missing end, not for the budget.
  const Budget cases[] = {
      {"as many entries as allowed", three, 3, std::nullopt},
      {"a nested entry past it", three, 2, Kind::too_many_entries},
      {"an empty document with none allowed", "\x08"s, 0, std::nullopt},
      {"a malformed document within it", "\x01k\x00v\x00"s, 3, Kind::unreadable},
      {"16 MiB of empty entries", empty_entries, core::kMaxVdfEntries, Kind::too_many_entries},
  };
  for (const Budget& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = read(c.bytes, c.max_entries);
    ASSERT_EQ(!doc.has_value(), c.refused.has_value());
    if (doc) {
      EXPECT_EQ(written(*doc), c.bytes);
    } else {
      EXPECT_EQ(doc.error().kind, *c.refused);
    }
  }
  EXPECT_EQ(read(three, 2).error().message(), "the document holds more than the 2 entries allowed");

  // A body read from a position stays where it was when refused.
  std::size_t position = 0;
  EXPECT_FALSE(core::read_binary_vdf(bytes_of(three), position, 2));
  EXPECT_EQ(position, 0u);
}
