/*
 * Checks the reader and applier for Zucchini patches, which build a new file from an old one by
 * copying ranges, filling the gaps with extra data and adding byte differences. Two hand-worked
 * fixtures and a field-by-field encoder supply the patches; tests change a field, encode the
 * result and apply it to the matching old file. The malformed cases pin down both the error kind
 * and its wording, and some pin which check comes first. The stream readers are also driven
 * directly at the 32-bit limits, and a seeded random test compares whole patches with
 * independently computed output.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/delta/zucchini_apply.hpp"
#include "platform/delta/zucchini_patch.hpp"
#include "support/temp_dir.hpp"

namespace delta = orvane::platform::delta;
using Bytes = std::vector<std::uint8_t>;
using Kind = delta::ZucchiniError::Kind;

namespace {

// A literal converts to a view that ends before its first zero byte, so data containing zeros is
// written as a byte list instead.
Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Fixture 1: a raw patch with two equivalences, extra data between and around them, and a raw
// delta touching each equivalence.
//
//   old  "ABCDEFGHIJ"                              10 bytes, CRC-32 321e6d05
//   new  "NEW:" + "CDEFG"(+1 at copy offset 1) + "-" + "ABC"(-2 at copy offset 7) + "!"
//        = "NEW:CEEFG-ABA!"                         14 bytes, CRC-32 0082f6b9
//
// Equivalence 0 copies old[2, 7) to new[4, 9): source step +2 from 0, destination skip 4 from 0.
// Equivalence 1 copies old[0, 3) to new[10, 13): source step 0 - 7 = -7, skip 10 - 9 = 1.
// Signed varints carry the sign in bit 0: +2 is 0x04, -7 is 0x0D. Raw delta offsets count
// copied bytes only: offset 1 is 'D' (coded 1 - 0 = 1), offset 7 is the third byte of
// equivalence 1 (coded 7 - (1 + 1) = 5). CRCs computed with Python's zlib.crc32.
const Bytes kFixture1 = {
    // 0: header
    0x5A, 0x75, 0x63, 0x63,  // magic "Zucc"
    0x01, 0x00,              // major version 1
    0x00, 0x00,              // minor version 0
    0x0A, 0x00, 0x00, 0x00,  // old size 10
    0x05, 0x6D, 0x1E, 0x32,  // old CRC-32 321e6d05
    0x0E, 0x00, 0x00, 0x00,  // new size 14
    0xB9, 0xF6, 0x82, 0x00,  // new CRC-32 0082f6b9
    // 24
    0x00, 0x00, 0x00, 0x00,  // patch type 0: raw
    0x01, 0x00, 0x00, 0x00,  // element count 1
    // 32: element 0 header
    0x00, 0x00, 0x00, 0x00,  // old offset 0
    0x0A, 0x00, 0x00, 0x00,  // old length 10
    0x00, 0x00, 0x00, 0x00,  // new offset 0
    0x0E, 0x00, 0x00, 0x00,  // new length 14
    0x00, 0x00, 0x00, 0x00,  // type 0: raw
    0x01, 0x00,              // element version 1
    // 54
    0x02, 0x00, 0x00, 0x00, 0x04, 0x0D,  // source steps +2, -7
    0x02, 0x00, 0x00, 0x00, 0x04, 0x01,  // destination skips 4, 1
    0x02, 0x00, 0x00, 0x00, 0x05, 0x03,  // lengths 5, 3
    // 72
    0x06, 0x00, 0x00, 0x00, 'N', 'E', 'W', ':', '-', '!',  // extra data
    // 82
    0x02, 0x00, 0x00, 0x00, 0x01, 0x05,  // raw delta offsets 1, 7
    0x02, 0x00, 0x00, 0x00, 0x01, 0xFE,  // raw delta diffs +1, -2
    // 94
    0x00, 0x00, 0x00, 0x00,  // reference delta: empty
    0x00, 0x00, 0x00, 0x00,  // pool count 0
                             // 102: end
};

// The same patch as fields, so the tables below can change one of them.
struct Element {
  std::uint32_t old_offset = 0, old_length = 0, new_offset = 0, new_length = 0, type = 0;
  std::uint16_t version = 1;
  // These hold the bytes of the streams as they stand in the patch, not decoded numbers: {0x82,
  // 0x01} in dst is the single skip 130. The encoder adds just the length in front, which lets a
  // test supply a broken varint.
  Bytes src, dst, length, extra, delta_offsets, delta_diffs, reference;
  std::vector<std::pair<std::uint8_t, Bytes>> pools;
  std::optional<std::uint32_t> pool_count;  // when it should not match `pools`
};

struct Patch {
  // Written low byte first, this gives 5A 75 63 63, the letters "Zucc".
  std::uint32_t magic = 0x6363755A;
  std::uint16_t major = 1, minor = 0;
  std::uint32_t old_size = 0, old_crc = 0, new_size = 0, new_crc = 0;
  std::uint32_t type = 0;
  std::vector<Element> elements;
  std::optional<std::uint32_t> count;  // when it should not match `elements`
  // Appended after the last element without any length, to test that leftover input is refused.
  Bytes trailing;
};

// Integers in the patch are little-endian whatever the machine, so the bytes are shifted out by
// hand rather than copied from memory.
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// A buffer is its byte count in 32 bits followed by the bytes; an empty one still takes four
// bytes.
void put_buffer(Bytes& out, const Bytes& b) {
  put32(out, static_cast<std::uint32_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}

// The order of the writes is the file format. Nothing is checked or corrected here, so an
// inconsistent set of fields comes out as an equally inconsistent patch, which the malformed cases
// depend on.
Bytes encode(const Patch& p) {
  Bytes out;
  put32(out, p.magic);
  put16(out, p.major);
  put16(out, p.minor);
  for (std::uint32_t v : {p.old_size, p.old_crc, p.new_size, p.new_crc, p.type}) put32(out, v);
  // Without an override the count matches the elements present. An override announces a different
  // number while the elements themselves stay as they are.
  put32(out, p.count.value_or(static_cast<std::uint32_t>(p.elements.size())));
  for (const Element& e : p.elements) {
    for (std::uint32_t v : {e.old_offset, e.old_length, e.new_offset, e.new_length, e.type}) {
      put32(out, v);
    }
    put16(out, e.version);
    // The reader expects these seven buffers in exactly this order; they carry no tags that would
    // tell them apart.
    for (const Bytes* b :
         {&e.src, &e.dst, &e.length, &e.extra, &e.delta_offsets, &e.delta_diffs, &e.reference}) {
      put_buffer(out, *b);
    }
    put32(out, e.pool_count.value_or(static_cast<std::uint32_t>(e.pools.size())));
    for (const auto& [tag, targets] : e.pools) {
      out.push_back(tag);
      put_buffer(out, targets);
    }
  }
  out.insert(out.end(), p.trailing.begin(), p.trailing.end());
  return out;
}

const Bytes kOld1 = bytes("ABCDEFGHIJ");
const Bytes kNew1 = bytes("NEW:CEEFG-ABA!");

// Must stay equal to the byte table above. One test compares the two, so a change to either needs
// the same change in the other.
Patch fixture1() {
  Element e{.old_offset = 0,
            .old_length = 10,
            .new_offset = 0,
            .new_length = 14,
            .type = 0,
            .version = 1,
            .src = {0x04, 0x0D},
            .dst = {0x04, 0x01},
            .length = {0x05, 0x03},
            .extra = bytes("NEW:-!"),
            .delta_offsets = {0x01, 0x05},
            .delta_diffs = {0x01, 0xFE},
            .reference = {},
            .pools = {},
            .pool_count = {}};
  Patch p;
  p.old_size = 10;
  p.old_crc = 0x321E6D05;
  p.new_size = 14;
  p.new_crc = 0x0082F6B9;
  p.elements = {e};
  return p;
}

// Fixture 2: an ensemble of two raw elements tiling the new file, the second matched against a
// region in the middle of the old file, with a two-byte varint.
//
//   old  bytes 0, 1, …, 199                          200 bytes, CRC-32 ed086180
//   element 0: old [0, +200), new [0, +4): no equivalence, extra data "HEAD"
//   element 1: old [100, +100), new [4, +150): one equivalence copying old region [0, +20)
//     (old bytes 100…119) to new region offset 130: source step 0 (0x00), destination skip 130
//     (varint 0x82 0x01), length 20 (0x14); extra data 130 bytes of '*' before it; raw delta
//     offset 19 (0x13) diff 0x80, turning 119 into 247
//   new  "HEAD" + 130 × '*' + bytes 100…118 + 247     154 bytes, CRC-32 773292c8
Patch fixture2() {
  // The default source step of 0 starts at the element's own region, so the copy begins at byte
  // 100 of the old file. The two new regions, 4 and 150 bytes long, together fill the 154 bytes.
  Patch p;
  p.old_size = 200;
  p.old_crc = 0xED086180;
  p.new_size = 154;
  p.new_crc = 0x773292C8;
  p.type = 2;
  Element head;  // old [0, +200), new [0, +4)
  head.old_length = 200;
  head.new_length = 4;
  head.extra = bytes("HEAD");
  Element body;  // old [100, +100), new [4, +150)
  body.old_offset = 100;
  body.old_length = 100;
  body.new_offset = 4;
  body.new_length = 150;
  body.src = {0x00};
  body.dst = {0x82, 0x01};
  body.length = {0x14};
  body.extra = Bytes(130, '*');
  body.delta_offsets = {0x13};
  body.delta_diffs = {0x80};
  p.elements = {head, body};
  return p;
}

// Byte i has the value i, which fits because 200 is below 256, so a copy from a wrong position
// shows in the output.
Bytes old2() {
  Bytes b(200);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// Built without the patch code, so it is an independent expectation: 4 + 130 + 19 + 1 = 154 bytes.
Bytes new2() {
  Bytes b = bytes("HEAD");
  b.insert(b.end(), 130, '*');
  for (int i = 100; i < 119; ++i) b.push_back(static_cast<std::uint8_t>(i));
  b.push_back(247);
  return b;
}

// The patch stores the new size in 32 bits, so no patch can exceed this bound.
constexpr std::uint64_t kNoBound = UINT64_MAX;

}  // namespace

// 0xCBF43926 is the usual check value of CRC-32 for these nine digits. The two fixture sums tie
// the hand-written header fields to the function that verifies them.
TEST(ZucchiniCrc, IsTheCrc32OfZlib) {
  EXPECT_EQ(delta::zucchini_crc32(bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(delta::zucchini_crc32({}), 0u);
  EXPECT_EQ(delta::zucchini_crc32(kOld1), 0x321E6D05u);
  EXPECT_EQ(delta::zucchini_crc32(kNew1), 0x0082F6B9u);
}

// The first four bytes decide, so "Zucc" alone is recognised although it is far too short to be a
// complete patch.
TEST(ZucchiniPatch, RecognisesTheMagic) {
  EXPECT_TRUE(delta::is_zucchini_patch(kFixture1));
  EXPECT_TRUE(delta::is_zucchini_patch(bytes("Zucc")));
  EXPECT_FALSE(delta::is_zucchini_patch(bytes("Zuc")));
  EXPECT_FALSE(delta::is_zucchini_patch(bytes("BSDIFF40")));
  EXPECT_FALSE(delta::is_zucchini_patch({}));
}

TEST(ZucchiniApply, TheFieldBuilderWritesTheDocumentedBytes) {
  // Once this holds, a failure in a test that edits the fields can be put down to the edit and not
  // to the encoder.
  EXPECT_EQ(encode(fixture1()), kFixture1);
}

TEST(ZucchiniPatch, ReadsTheDocumentedFields) {
  auto patch = delta::read_zucchini_patch(kFixture1);
  ASSERT_TRUE(patch) << patch.error().message();
  EXPECT_EQ(patch->header.major_version, 1);
  EXPECT_EQ(patch->header.minor_version, 0);
  EXPECT_EQ(patch->header.old_size, 10u);
  EXPECT_EQ(patch->header.old_crc, 0x321E6D05u);
  EXPECT_EQ(patch->header.new_size, 14u);
  EXPECT_EQ(patch->header.new_crc, 0x0082F6B9u);
  ASSERT_EQ(patch->elements.size(), 1u);
  const delta::ZucchiniElement& e = patch->elements[0];
  EXPECT_EQ(e.old_length, 10u);
  EXPECT_EQ(e.new_length, 14u);
  EXPECT_EQ(e.type, delta::kZucchiniRawElement);
  EXPECT_EQ(e.version, 1);
  EXPECT_EQ(Bytes(e.extra_data.begin(), e.extra_data.end()), bytes("NEW:-!"));
  EXPECT_TRUE(e.reference_delta.empty());
  EXPECT_TRUE(e.pools.empty());

  // The reader turns relative steps into absolute region offsets as it goes, so the equivalences
  // have to be taken in order.
  delta::ZucchiniEquivalenceReader equivalences(e);
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> seen;
  // The loop stops on an error as well as at the end of the streams, where the result holds an
  // empty optional. Comparing the full list afterwards catches an early stop.
  for (auto q = equivalences.next(); q && q->has_value(); q = equivalences.next()) {
    seen.emplace_back((*q)->src, (*q)->dst, (*q)->length);
  }
  // The first copy ends at source 7 and destination 9. The second therefore starts at source 7 - 7
  // = 0 and destination 9 + 1 = 10.
  EXPECT_EQ(seen, (std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
                      {2, 4, 5}, {0, 10, 3}}));

  delta::ZucchiniRawDeltaReader deltas(e);
  std::vector<std::pair<std::uint32_t, std::uint8_t>> diffs;
  for (auto d = deltas.next(); d && d->has_value(); d = deltas.next()) {
    diffs.emplace_back((*d)->copy_offset, (*d)->diff);
  }
  // The second offset is 1 + 1 + 5 = 7. The difference 0xFE is added modulo 256, which amounts to
  // -2.
  EXPECT_EQ(diffs, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{1, 0x01}, {7, 0xFE}}));
}

TEST(ZucchiniApply, RawElementWithEquivalencesExtraDataAndRawDelta) {
  auto out = delta::apply_zucchini(kOld1, kFixture1, 14);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, kNew1);
  EXPECT_EQ(delta::zucchini_new_size(kFixture1).value(), 14u);
}

TEST(ZucchiniApply, SinglePatchTypeReadsLikeRaw) {
  Patch p = fixture1();
  // Type 1 has the same layout as type 0 and also needs exactly one element, so the fixture stays
  // valid with this one change.
  p.type = 1;
  auto out = delta::apply_zucchini(kOld1, encode(p), kNoBound);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, kNew1);
}

TEST(ZucchiniApply, EnsembleOfTwoElements) {
  // The sums are asserted first, so that a mistake in the builders is not taken for a failure to
  // apply the patch.
  ASSERT_EQ(delta::zucchini_crc32(old2()), 0xED086180u);
  ASSERT_EQ(delta::zucchini_crc32(new2()), 0x773292C8u);
  auto out = delta::apply_zucchini(old2(), encode(fixture2()), kNoBound);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, new2());
}

TEST(ZucchiniApply, EmptyOldAndNewFiles) {
  // Header with sizes and CRCs 0, one raw element of empty regions, every buffer empty.
  Patch p;
  // The default patch type is raw, which requires one element even when there is nothing to build.
  // The CRC-32 of no bytes is 0, so the default header fields already fit, and a bound of 0 admits
  // a file of size 0.
  p.elements = {Element{}};
  auto out = delta::apply_zucchini(Bytes{}, encode(p), 0);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->empty());
}

TEST(ZucchiniApply, EnsembleWithNoElementsMakesAnEmptyFile) {
  Patch p;
  p.type = 2;
  // The old file is still checked when no element reads it, so its size and CRC have to be right.
  // The new size and CRC stay 0, which suits an empty result.
  p.old_size = 10;
  p.old_crc = 0x321E6D05;
  auto out = delta::apply_zucchini(kOld1, encode(p), kNoBound);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->empty());
}

TEST(ZucchiniApply, NewSizeIsCheckedAgainstTheBoundFirst) {
  auto at_bound = delta::apply_zucchini(kOld1, kFixture1, 14);
  EXPECT_TRUE(at_bound);
  auto over = delta::apply_zucchini(kOld1, kFixture1, 13);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::too_large);
  EXPECT_EQ(over.error().message(), "the new file would be 14 bytes, over the 13 allowed");
  // Before the old file is looked at: a wrong old file still reports the bound.
  auto both = delta::apply_zucchini(Bytes{}, kFixture1, 13);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().kind, Kind::too_large);
}

TEST(ZucchiniApply, IntoTheCallersBuffer) {
  // The caller sizes the buffer to the new file's length. The 13-byte buffer below is reported as
  // an output_size error, a different kind from exceeding a bound.
  Bytes out(14);
  auto ok = delta::apply_zucchini_into(kOld1, kFixture1, out);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(out, kNew1);

  Bytes small(13);
  auto wrong = delta::apply_zucchini_into(kOld1, kFixture1, small);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, Kind::output_size);
}

TEST(ZucchiniApply, OldFileFromDisk) {
  orvane::testing::TempDir dir;
  orvane::testing::write_file(dir / "old", "ABCDEFGHIJ");
  auto out = delta::apply_zucchini(dir / "old", kFixture1, kNoBound);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, kNew1);

  // The ten bytes the patch wants are all there at the front, yet the extra one is enough for
  // refusal. The message speaks of the size and not of the CRC.
  orvane::testing::write_file(dir / "longer", "ABCDEFGHIJK");
  auto longer = delta::apply_zucchini(dir / "longer", kFixture1, kNoBound);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().kind, Kind::old_file_mismatch);
  EXPECT_EQ(longer.error().message(), "the old file is 11 bytes, the patch is for one of 10 bytes");

  // The bound is checked before the file is opened.
  auto over = delta::apply_zucchini(dir / "missing", kFixture1, 13);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::too_large);

  auto missing = delta::apply_zucchini(dir / "missing", kFixture1, kNoBound);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::io);
  EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos);

  // A folder exists but cannot be read as a file, and that is reported as an io error like the
  // missing file.
  auto folder = delta::apply_zucchini(dir.path(), kFixture1, kNoBound);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, Kind::io);
}

// Every proper prefix of a valid patch is a truncated one; the message names the field the cut
// falls in. `from` is the first prefix length whose cut falls in that field.
TEST(ZucchiniMalformed, TruncatedAtEveryByteOfFixture1) {
  // The offsets follow the layout of the fixture's byte table, and a buffer's entry covers its
  // length field together with its contents. Changing the fixture moves these positions.
  const struct {
    std::size_t from;
    std::string_view field;
  } fields[] = {
      {0, "the header (magic)"},
      {4, "the header (major version)"},
      {6, "the header (minor version)"},
      {8, "the header (old size)"},
      {12, "the header (old CRC-32)"},
      {16, "the header (new size)"},
      {20, "the header (new CRC-32)"},
      {24, "the patch (patch type)"},
      {28, "the patch (element count)"},
      {32, "element 0 (old offset)"},
      {36, "element 0 (old length)"},
      {40, "element 0 (new offset)"},
      {44, "element 0 (new length)"},
      {48, "element 0 (type)"},
      {52, "element 0 (version)"},
      {54, "element 0 (equivalence source skips)"},
      {60, "element 0 (equivalence destination skips)"},
      {66, "element 0 (equivalence lengths)"},
      {72, "element 0 (extra data)"},
      {82, "element 0 (raw delta offsets)"},
      {88, "element 0 (raw delta diffs)"},
      {94, "element 0 (reference delta)"},
      {98, "element 0 (pool count)"},
  };
  // The cuts grow, so this index moves forward and never back. At cut 5 it is 1: the major version
  // starts at 4 and the next field at 6.
  std::size_t next_field = 0;
  // The full 102 bytes are left out, since that patch is valid.
  for (std::size_t cut = 0; cut < kFixture1.size(); ++cut) {
    while (next_field + 1 < std::size(fields) && fields[next_field + 1].from <= cut) ++next_field;
    const Bytes prefix(kFixture1.begin(), kFixture1.begin() + static_cast<std::ptrdiff_t>(cut));
    auto out = delta::apply_zucchini(kOld1, prefix, kNoBound);
    ASSERT_FALSE(out) << "cut at " << cut;
    EXPECT_EQ(out.error().kind, Kind::truncated) << "cut at " << cut;
    // The comparison is with the beginning of the message, because the applier goes on to add
    // details after the field name.
    const std::string want = fmt::format("the patch ends inside {}", fields[next_field].field);
    EXPECT_EQ(out.error().message().substr(0, want.size()), want)
        << "cut at " << cut << ": " << out.error().message();
  }
}

TEST(ZucchiniMalformed, TruncatedAtEveryByteOfAnEnsemble) {
  const Bytes patch = encode(fixture2());
  // This covers cuts within the second element and exactly between the two. There the first
  // element is complete, but the count still promises another, so the patch counts as truncated.
  for (std::size_t cut = 0; cut < patch.size(); ++cut) {
    const Bytes prefix(patch.begin(), patch.begin() + static_cast<std::ptrdiff_t>(cut));
    auto out = delta::apply_zucchini(old2(), prefix, kNoBound);
    ASSERT_FALSE(out) << "cut at " << cut;
    EXPECT_EQ(out.error().kind, Kind::truncated) << "cut at " << cut;
  }
}

TEST(ZucchiniMalformed, Table) {
  using Edit = void (*)(Patch&);
  const struct Case {
    std::string_view name;
    // A plain function pointer is enough, since the lambdas capture nothing and work on the patch
    // they are handed.
    Edit edit;
    Kind kind;
    std::string_view text;  // the whole message, or a part of it when it ends in "…"
  } cases[] = {
      {"wrong magic", [](Patch& p) { p.magic = 0x6363755B; }, Kind::not_a_patch,
       "not a Zucchini patch: the magic is 6363755b, not 6363755a"},
      {"major version 2", [](Patch& p) { p.major = 2; }, Kind::unsupported_version,
       "patch format version 2.0 is not supported (this build reads 1.x)"},
      {"wrong old CRC", [](Patch& p) { p.old_crc ^= 1; }, Kind::old_file_mismatch,
       "the old file's CRC-32 is 321e6d05, the patch is for 321e6d04"},
      {"wrong old size",
       [](Patch& p) {
         // The region grows along with the header's old size, so the patch agrees with itself and
         // the mismatch is with the real 10-byte file.
         p.old_size = 11;
         p.elements[0].old_length = 11;
       },
       Kind::old_file_mismatch, "the old file is 10 bytes, the patch is for one of 11 bytes"},
      {"wrong new CRC", [](Patch& p) { p.new_crc ^= 0x80000000; }, Kind::new_file_mismatch,
       "the patched file's CRC-32 is 0082f6b9, the patch promises 8082f6b9"},
      {"unknown patch type", [](Patch& p) { p.type = 3; }, Kind::malformed, "unknown patch type 3"},
      {"raw patch with two elements", [](Patch& p) { p.elements.push_back(p.elements[0]); },
       Kind::malformed, "a raw patch holds one element, this one announces 2"},
      {"single patch with none",
       [](Patch& p) {
         p.type = 1;
         p.elements.clear();
       },
       Kind::malformed, "a single patch holds one element, this one announces 0"},
      {"element count past the input",
       [](Patch& p) {
         // A raw patch would be refused for its count alone. As an ensemble it gets past that
         // check, element 0 reads normally, and the input runs out at byte 102, where element 1
         // would start.
         p.type = 2;
         p.count = 0xFFFFFFFF;
       },
       Kind::truncated, "the patch ends inside element 1 (old offset) at offset 102"},
      {"pool count past the input", [](Patch& p) { p.elements[0].pool_count = 0xFFFFFFFF; },
       Kind::truncated, "the patch ends inside element 0 (pool tag) at offset 102"},
      {"PE x86 element", [](Patch& p) { p.elements[0].type = 1; }, Kind::unsupported_element,
       "element 0: Windows PE x86 elements are not supported (only raw elements are)"},
      {"PE x64 element", [](Patch& p) { p.elements[0].type = 2; }, Kind::unsupported_element,
       "element 0: Windows PE x64 elements…"},
      {"ELF x86 element", [](Patch& p) { p.elements[0].type = 3; }, Kind::unsupported_element,
       "element 0: ELF x86 elements…"},
      {"ELF x86-64 element", [](Patch& p) { p.elements[0].type = 4; }, Kind::unsupported_element,
       "element 0: ELF x86-64 elements…"},
      {"ELF ARM element", [](Patch& p) { p.elements[0].type = 5; }, Kind::unsupported_element,
       "element 0: ELF ARM elements…"},
      {"ELF AArch64 element", [](Patch& p) { p.elements[0].type = 6; }, Kind::unsupported_element,
       "element 0: ELF AArch64 elements…"},
      {"DEX element", [](Patch& p) { p.elements[0].type = 7; }, Kind::unsupported_element,
       "element 0: DEX elements…"},
      {"ZTF element", [](Patch& p) { p.elements[0].type = 8; }, Kind::unsupported_element,
       "element 0: ZTF elements…"},
      {"unknown element type", [](Patch& p) { p.elements[0].type = 9; }, Kind::unsupported_element,
       "element 0: unknown (code 9) elements…"},
      {"unsupported element before a wrong old CRC",
       [](Patch& p) {
         // With two faults in one patch, the expected kind shows that the element type is judged
         // before the old file's CRC.
         p.elements[0].type = 0xFFFFFFFF;
         p.old_crc = 0;
       },
       Kind::unsupported_element, "element 0: unknown (code 4294967295) elements…"},
      {"raw element version 2", [](Patch& p) { p.elements[0].version = 2; },
       Kind::unsupported_version,
       "element 0: raw element version 2 is not supported (this build reads version 1)"},
      {"raw element with a reference delta", [](Patch& p) { p.elements[0].reference = {0x02}; },
       Kind::malformed,
       "element 0: a raw element carries a reference delta (1 bytes) or extra targets (0 "
       "pools)"},
      {"raw element with extra targets",
       [](Patch& p) {
         p.elements[0].pools = {{0, {0x00}}};
       },
       Kind::malformed,
       "element 0: a raw element carries a reference delta (0 bytes) or extra targets (1 "
       "pools)"},
      {"reserved pool tag",
       [](Patch& p) {
         // The tag is the first byte after the pool count, which ends at offset 102.
         p.elements[0].pools = {{0xFF, {}}};
       },
       Kind::malformed, "element 0: pool 0 has the reserved tag 255 (offset 102)"},
      {"pool tag twice",
       [](Patch& p) {
         // An empty pool takes five bytes, one for the tag and four for the length, which puts the
         // second tag at 102 + 5 = 107.
         p.elements[0].pools = {{3, {}}, {3, {}}};
       },
       Kind::malformed, "element 0: pool tag 3 appears twice (offset 107)"},
      {"trailing byte", [](Patch& p) { p.trailing = {0x00}; }, Kind::malformed,
       "1 bytes follow the last element (offset 102)"},
      {"old region past the old file", [](Patch& p) { p.elements[0].old_offset = 1; },
       Kind::malformed, "element 0: old region [1, +10) reaches past the old file's 10 bytes"},
      {"new region past the new file", [](Patch& p) { p.elements[0].new_length = 15; },
       Kind::malformed, "element 0: new region [0, +15) reaches past the new file's 14 bytes"},
      {"new file not covered", [](Patch& p) { p.elements[0].new_length = 13; }, Kind::malformed,
       "the elements cover 13 of the new file's 14 bytes"},
      {"elements out of order",
       [](Patch& p) {
         // The running end starts at 0, so a first element beginning at 1 would leave byte 0 of
         // the new file without a source.
         p.type = 2;
         p.elements[0].new_offset = 1;
       },
       Kind::malformed, "element 0: new region starts at 1, the previous one ends at 0"},
      {"equivalence past the old region",
       // source step +7 puts equivalence 0 at old [7, +5)
       [](Patch& p) {
         // 0x0E is 14, an even number, so the step is +7. The copy would end at 7 + 5 = 12 in a
         // region of 10 bytes.
         p.elements[0].src = {0x0E, 0x0D};
       },
       Kind::malformed, "element 0: equivalence 0 [7, +5) reaches past the old region's 10 bytes"},
      {"equivalence before the old region",
       [](Patch& p) {
         // 0x01 codes a step of -1, and from the starting point 0 that leads below zero.
         p.elements[0].src = {0x01, 0x0D};
       },
       Kind::malformed, "element 0: an equivalence source falls outside 32-bit offsets"},
      {"equivalence past the new region",
       // destination skip 10 puts equivalence 0 at new [10, +5)
       [](Patch& p) {
         // The copy would end at 10 + 5 = 15, one past the 14 bytes of the region.
         p.elements[0].dst = {0x0A, 0x01};
       },
       Kind::malformed, "element 0: equivalence 0 [10, +5) reaches past the new region's 14 bytes"},
      {"extra data one byte short", [](Patch& p) { p.elements[0].extra = bytes("NEW:-"); },
       Kind::malformed, "element 0: the extra data is shorter than the gaps it fills"},
      {"extra data one byte over", [](Patch& p) { p.elements[0].extra = bytes("NEW:-!?"); },
       Kind::malformed, "element 0: 1 bytes of extra data are left over"},
      {"equivalence streams of different lengths",
       [](Patch& p) {
         // The three streams are read in step, one value from each per equivalence. The third
         // length has no source step or destination skip to go with it.
         p.elements[0].length = {0x05, 0x03, 0x01};
       },
       Kind::malformed, "element 0: the three equivalence streams end at different points"},
      {"varint cut short",
       [](Patch& p) {
         // The top bit of 0x83 announces another byte, but the stream ends there.
         p.elements[0].length = {0x05, 0x83};
       },
       Kind::malformed, "element 0: a varint in the equivalence lengths is cut short"},
      {"varint over 32 bits",
       [](Patch& p) { p.elements[0].length = {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}; },
       Kind::malformed, "element 0: a varint in the equivalence lengths does not fit in 32 bits"},
      {"varint of six bytes",
       [](Patch& p) { p.elements[0].dst = {0x04, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00}; },
       Kind::malformed,
       "element 0: a varint in the equivalence destination skips does not fit in 32 bits"},
      {"raw delta past the copied bytes",
       // offsets 1 and 1 + 1 + 6 = 8, with 8 bytes copied in all
       [](Patch& p) {
         // Valid copy offsets are 0 to 7, because the two equivalences copy 5 + 3 bytes.
         p.elements[0].delta_offsets = {0x01, 0x06};
       },
       Kind::malformed, "element 0: a raw delta at copy offset 8 lies past the 8 copied bytes"},
      {"raw delta diff of 0",
       [](Patch& p) {
         // A difference of 0 would leave its byte unchanged, and the format treats such an entry
         // as an error rather than ignoring it.
         p.elements[0].delta_diffs = {0x01, 0x00};
       },
       Kind::malformed, "element 0: a raw delta diff is 0"},
      {"more raw delta diffs than offsets",
       [](Patch& p) {
         p.elements[0].delta_diffs = {0x01, 0xFE, 0x01};
       },
       Kind::malformed, "element 0: the raw delta has more diffs than offsets"},
      {"more raw delta offsets than diffs", [](Patch& p) { p.elements[0].delta_diffs = {0x01}; },
       Kind::malformed, "element 0: the raw delta has more offsets than diffs"},
      {"raw delta offset past 32 bits",
       [](Patch& p) { p.elements[0].delta_offsets = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}; },
       Kind::malformed, "element 0: a raw delta offset falls outside 32-bit offsets"},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh valid patch, so edits do not add up from row to row.
    Patch p = fixture1();
    c.edit(p);
    auto out = delta::apply_zucchini(kOld1, encode(p), kNoBound);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().kind, c.kind) << c.name << ": " << out.error().message();
    if (c.text.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its full size is removed rather than one
      // character.
      const std::string_view part = c.text.substr(0, c.text.size() - std::string_view("…").size());
      EXPECT_EQ(out.error().message().substr(0, part.size()), part) << c.name;
    } else {
      EXPECT_EQ(out.error().message(), c.text) << c.name;
    }
  }
}

TEST(ZucchiniApply, AnyMinorVersionIsRead) {
  Patch p = fixture1();
  // A minor version other than 0 is accepted, whereas major version 2 is refused in the table
  // above.
  p.minor = 7;
  auto out = delta::apply_zucchini(kOld1, encode(p), kNoBound);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, kNew1);
}

TEST(ZucchiniMalformed, BufferSizesPastTheInput) {
  // The lengths of fixture 1's buffers, each raised past what follows it.
  for (const std::size_t at : {54, 60, 66, 72, 82, 88, 94}) {
    // Even the smallest value, 103, is more than the 102 bytes of the whole patch, so it overruns
    // at any position. The two large ones would overflow if they were added to an offset in 32-bit
    // signed or unsigned arithmetic.
    for (const std::uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu, 103u}) {
      Bytes patch = kFixture1;
      // Overwrites the length field in place, low byte first, and leaves the rest of the patch
      // alone.
      for (int i = 0; i < 4; ++i) patch[at + i] = static_cast<std::uint8_t>(size >> (8 * i));
      auto out = delta::apply_zucchini(kOld1, patch, kNoBound);
      ASSERT_FALSE(out) << at;
      EXPECT_EQ(out.error().kind, Kind::truncated) << at;
      // The offset in the message is that of the length field, not of the data behind it.
      EXPECT_NE(
          out.error().message().find(fmt::format("{} bytes announced at offset {}", size, at)),
          std::string::npos)
          << out.error().message();
    }
  }
}

TEST(ZucchiniMalformed, NewSizeNearFourGibibytesAllocatesNothingBeforeTheBound) {
  // The header and the element are raised together so that they agree, which leaves the bound of
  // 1048576 bytes as the expected ground for refusal.
  Patch p = fixture1();
  p.new_size = 0xFFFFFFFF;
  p.elements[0].new_length = 0xFFFFFFFF;
  auto out = delta::apply_zucchini(kOld1, encode(p), 1 << 20);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, Kind::too_large);
}

// The streams are set on an element directly, without a patch around them. That allows lengths
// near 4 GiB without any file that large.
TEST(ZucchiniStreams, VarintLimits) {
  delta::ZucchiniElement e;
  // Largest 32-bit value in five bytes: accepted as a length at source 0, destination 0.
  const Bytes max_length = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  const Bytes zero = {0x00};
  e.copy_lengths = max_length;
  e.src_skips = zero;
  e.dst_skips = zero;
  delta::ZucchiniEquivalenceReader reader(e);
  // Four bytes carry 28 bits and the fifth adds 4 more, which fills 32 bits exactly; a fifth byte
  // of 0x1F would need a 33rd. The copy ends at 4294967295, which is still within range.
  auto q = reader.next();
  ASSERT_TRUE(q) << q.error();
  ASSERT_TRUE(q->has_value());
  EXPECT_EQ((*q)->length, 0xFFFFFFFFu);
  // After the last equivalence the reader returns a success holding nothing, which is distinct
  // from an error.
  EXPECT_FALSE(reader.next().value().has_value());

  // A signed step of -1 (0x01) from source end 0 is negative.
  const Bytes minus_one = {0x01};
  delta::ZucchiniElement n;
  n.copy_lengths = zero;
  n.src_skips = minus_one;
  n.dst_skips = zero;
  delta::ZucchiniEquivalenceReader negative(n);
  EXPECT_FALSE(negative.next());

  // A multi-byte signed step: 300 is 600 = 0xD8 0x04 once the sign bit is added.
  const Bytes step_300 = {0xD8, 0x04};
  const Bytes length_1 = {0x01};
  delta::ZucchiniElement m;
  m.copy_lengths = length_1;
  m.src_skips = step_300;
  m.dst_skips = zero;
  delta::ZucchiniEquivalenceReader multi(m);
  auto r = multi.next();
  // 600 is 4 * 128 + 88. The first byte is 88 with the continuation bit, 0xD8, and the second is
  // 4; halving the decoded value gives 300.
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((*r)->src, 300u);
}

TEST(ZucchiniStreams, OffsetsPast32BitsAreRejected) {
  const Bytes zero = {0x00};
  const Bytes one = {0x01};
  const Bytes largest = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};  // 4294967295
  // A destination skip to 4294967295 with a length of 1 would end past 32 bits.
  delta::ZucchiniElement e;
  // The end of a copy has to fit too, not just its start: 4294967295 + 1 no longer does.
  e.copy_lengths = one;
  e.src_skips = zero;
  e.dst_skips = largest;
  auto q = delta::ZucchiniEquivalenceReader(e).next();
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), "an equivalence destination falls outside 32-bit offsets");
  // A first copy of 4294967280 bytes from 0, then a source step of +15 (0x1E) to 4294967295:
  // a copy of 1 byte there would end past 32 bits.
  const Bytes lengths = {0xF0, 0xFF, 0xFF, 0xFF, 0x0F, 0x01};
  const Bytes steps = {0x00, 0x1E};
  const Bytes skips = {0x00, 0x00};
  delta::ZucchiniElement s;
  s.copy_lengths = lengths;
  s.src_skips = steps;
  s.dst_skips = skips;
  delta::ZucchiniEquivalenceReader reader(s);
  // The first copy must succeed, or the failure below would prove nothing about the second. The
  // second copy's destination, 4294967280 + 1, still fits, so the source is the one at fault.
  ASSERT_TRUE(reader.next());
  auto second = reader.next();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "an equivalence source falls outside 32-bit offsets");
}

TEST(ZucchiniStreams, RawDeltaOffsetsAreStrictlyIncreasing) {
  // Skips 0, 0, 2 give offsets 0, 1, 4.
  const Bytes skips = {0x00, 0x00, 0x02};
  const Bytes diffs = {0x01, 0x02, 0x03};
  delta::ZucchiniElement e;
  // A skip is counted from the byte after the previous offset, so a skip of 0 means the next byte:
  // 0, then 0 + 1 + 0 = 1, then 1 + 1 + 2 = 4. Two differences for the same byte cannot be
  // expressed.
  e.raw_delta_skips = skips;
  e.raw_delta_diffs = diffs;
  delta::ZucchiniRawDeltaReader reader(e);
  std::vector<std::uint32_t> offsets;
  for (auto d = reader.next(); d && d->has_value(); d = reader.next()) {
    offsets.push_back((*d)->copy_offset);
  }
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 1, 4}));
}

namespace {

// Writes seven bits at a time, lowest first, with the top bit set on all bytes but the last. 130
// becomes 0x82 0x01, and 0 still takes one byte.
void put_varuint(Bytes& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_varint(Bytes& out, std::int64_t v) {
  // The sign goes into bit 0, and a negative value is stored as its magnitude less one. So -7
  // gives (6 << 1) | 1 = 13, or 0x0D, and +2 gives 4. The 64-bit parameter lets callers subtract
  // offsets without wrapping.
  put_varuint(out, static_cast<std::uint32_t>(v < 0 ? ((-v - 1) << 1) | 1 : v << 1));
}

}  // namespace

// Patches made from random equivalences, extra data and raw deltas, with the expected output
// worked out directly; fixed seeds, so every run checks the same cases.
TEST(ZucchiniApply, RandomRawPatchesRebuildTheirFiles) {
  std::mt19937 rng(20240611);
  // Both ends are included, and lo must not exceed hi; the ranges below are arranged to keep to
  // that.
  auto uniform = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 300; ++round) {
    Bytes old(uniform(0, 400));
    for (auto& b : old) b = static_cast<std::uint8_t>(uniform(0, 255));
    Patch p;
    // An ensemble is the one type that admits any number of elements, including the zero that can
    // be drawn below.
    p.type = 2;
    Bytes expected;
    const std::uint32_t element_count = uniform(0, 4);
    for (std::uint32_t i = 0; i < element_count; ++i) {
      Element e;
      // The offset may equal the file's size, in which case the length drawn next can only be 0.
      e.old_offset = old.empty() ? 0 : uniform(0, static_cast<std::uint32_t>(old.size()));
      e.old_length = uniform(0, static_cast<std::uint32_t>(old.size()) - e.old_offset);
      // Starting where the output so far ends makes the elements tile the new file without gap or
      // overlap, as the applier demands.
      e.new_offset = static_cast<std::uint32_t>(expected.size());
      Bytes region;
      // Signed and 64 bits wide, because the next source may lie before the end of the last one.
      // Both ends start at 0 again for each element.
      std::int64_t src_end = 0;
      std::uint32_t dst_end = 0;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> copies;  // region offset, length
      // An empty old region offers nothing to copy. Skipping the loop also keeps old_length - 1
      // below from wrapping around.
      const std::uint32_t equivalences = e.old_length == 0 ? 0 : uniform(0, 6);
      for (std::uint32_t q = 0; q < equivalences; ++q) {
        const std::uint32_t src = uniform(0, e.old_length - 1);
        const std::uint32_t length = uniform(1, e.old_length - src);
        const std::uint32_t gap = uniform(0, 5);
        for (std::uint32_t g = 0; g < gap; ++g) {
          const auto b = static_cast<std::uint8_t>(uniform(0, 255));
          region.push_back(b);
          // Gap bytes enter the region and the extra data in the same order, since the applier
          // takes the extra data front to back as it meets the gaps.
          e.extra.push_back(b);
        }
        // For example, a copy from 3 after one that ended at 10 is stored as -7.
        put_varint(e.src, std::int64_t{src} - src_end);
        // The region already contains the gap bytes, so this difference is the size of the gap. It
        // has to be computed before the copied bytes are appended.
        put_varuint(e.dst, static_cast<std::uint32_t>(region.size()) - dst_end);
        put_varuint(e.length, length);
        // Notes where the copy will begin in the region, which the raw deltas need later because
        // their own offsets leave the gaps out.
        copies.emplace_back(static_cast<std::uint32_t>(region.size()), length);
        const auto from = old.begin() + e.old_offset + src;
        region.insert(region.end(), from, from + length);
        src_end = src + length;
        dst_end = static_cast<std::uint32_t>(region.size());
      }
      // The bytes after the last copy have no equivalence. The applier takes them from what is
      // left of the extra data, and an element without copies consists of nothing else.
      const std::uint32_t tail = uniform(0, 5);
      for (std::uint32_t g = 0; g < tail; ++g) {
        const auto b = static_cast<std::uint8_t>(uniform(0, 255));
        region.push_back(b);
        e.extra.push_back(b);
      }
      // Raw deltas at random copied bytes, in increasing copy order.
      std::uint32_t copy_base = 0;
      // The lowest offset the next difference may have, one past the previous one; skips are
      // measured from it.
      std::uint32_t next_offset = 0;
      for (const auto& [at, length] : copies) {
        for (std::uint32_t k = 0; k < length; ++k) {
          // About one copied byte in four gets a difference.
          if (uniform(0, 3) != 0) continue;
          // The range starts at 1 because the applier refuses a difference of 0.
          const auto diff = static_cast<std::uint8_t>(uniform(1, 255));
          // An offset among copied bytes: with copies of 5 and 3 bytes, the third byte of the
          // second is 5 + 2 = 7.
          const std::uint32_t offset = copy_base + k;
          put_varuint(e.delta_offsets, offset - next_offset);
          e.delta_diffs.push_back(diff);
          next_offset = offset + 1;
          // The byte's place in the region is at + k, which does count the gaps, unlike the offset
          // written to the patch. The cast makes the sum wrap modulo 256.
          region[at + k] = static_cast<std::uint8_t>(region[at + k] + diff);
        }
        // Moves on by the full copy length even when no difference fell in it, so later offsets
        // stay right.
        copy_base += length;
      }
      e.new_length = static_cast<std::uint32_t>(region.size());
      expected.insert(expected.end(), region.begin(), region.end());
      p.elements.push_back(std::move(e));
    }
    // The header can be completed only now, when the old bytes and the whole expected output are
    // known. With no elements the output is empty, and its size and CRC are both 0.
    p.old_size = static_cast<std::uint32_t>(old.size());
    p.old_crc = delta::zucchini_crc32(old);
    p.new_size = static_cast<std::uint32_t>(expected.size());
    p.new_crc = delta::zucchini_crc32(expected);
    auto out = delta::apply_zucchini(old, encode(p), kNoBound);
    // Stops at the first failing round and names it, so that the same case can be found again from
    // the fixed seed.
    ASSERT_TRUE(out) << "round " << round << ": " << out.error().message();
    ASSERT_EQ(*out, expected) << "round " << round;
  }
}
