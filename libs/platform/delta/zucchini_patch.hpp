#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/delta/zucchini_error.hpp"

// The wire format of a Zucchini patch, read without applying it. Every fact about the bytes
// lives in this file and its source: the layout of the header and the elements, the codes of
// patch and element types, the varint streams and how their values are delta-coded.
//
// Layout (integers little-endian; "buffer" is a u32 byte count followed by that many bytes):
//   header    u32 magic "Zucc", u16 major version, u16 minor version,
//             u32 old size, u32 old CRC-32, u32 new size, u32 new CRC-32
//   u32 patch type (raw, single, ensemble), u32 element count
//   element*  u32 old offset, u32 old length, u32 new offset, u32 new length,
//             u32 executable type, u16 element version,
//             buffer src skips, buffer dst skips, buffer copy lengths   (the equivalences)
//             buffer extra data,
//             buffer raw delta skips, buffer raw delta diffs,
//             buffer reference delta,
//             u32 pool count, then per pool: u8 pool tag, buffer extra targets
//   nothing after the last element.
namespace orvane::platform::delta {

using ZucchiniBytes = std::span<const std::uint8_t>;

// The executable type that marks a raw element: bytes matched as bytes, with no references.
inline constexpr std::uint32_t kZucchiniRawElement = 0;
// The version a raw element carries; another version may mean other streams.
inline constexpr std::uint16_t kZucchiniRawElementVersion = 1;

// "raw", "Windows PE x86", …, or "unknown (code 9)".
std::string zucchini_element_type_name(std::uint32_t code);

struct ZucchiniHeader {
  std::uint16_t major_version = 0;
  std::uint16_t minor_version = 0;
  std::uint32_t old_size = 0;
  std::uint32_t old_crc = 0;
  std::uint32_t new_size = 0;
  std::uint32_t new_crc = 0;
};

// Extra targets of one reference pool, for element types that carry references.
struct ZucchiniTargetPool {
  std::uint8_t tag = 0;
  ZucchiniBytes targets;
};

// One element: a region of the old file matched to a region of the new one, and the streams
// that rebuild the new region. The spans point into the patch.
struct ZucchiniElement {
  std::uint32_t old_offset = 0;
  std::uint32_t old_length = 0;
  std::uint32_t new_offset = 0;
  std::uint32_t new_length = 0;
  std::uint32_t type = 0;
  std::uint16_t version = 0;
  ZucchiniBytes src_skips;
  ZucchiniBytes dst_skips;
  ZucchiniBytes copy_lengths;
  ZucchiniBytes extra_data;
  ZucchiniBytes raw_delta_skips;
  ZucchiniBytes raw_delta_diffs;
  ZucchiniBytes reference_delta;
  std::vector<ZucchiniTargetPool> pools;
};

struct ZucchiniPatch {
  ZucchiniHeader header;
  std::vector<ZucchiniElement> elements;
};

// The header alone: the magic and version are checked, nothing else.
std::expected<ZucchiniHeader, ZucchiniError> read_zucchini_header(ZucchiniBytes patch);

// The whole container: header, patch type, and every element's fixed fields and buffers, each
// checked against what is left of the input before it is taken. Checks here are those of the
// layout; whether the values fit the files is the applier's business.
std::expected<ZucchiniPatch, ZucchiniError> read_zucchini_patch(ZucchiniBytes patch);

// A stretch of the old region copied to the new one; offsets are relative to the regions.
struct ZucchiniEquivalence {
  std::uint32_t src = 0;
  std::uint32_t dst = 0;
  std::uint32_t length = 0;
};

// Decodes an element's three equivalence streams in step. Source offsets are coded as a signed
// step from the end of the previous source, destinations as an unsigned skip past the end of
// the previous destination, so destinations never go back.
class ZucchiniEquivalenceReader {
 public:
  explicit ZucchiniEquivalenceReader(const ZucchiniElement& element);

  // The next equivalence; nothing once all three streams end together; or what is wrong (a bad
  // varint, an offset outside 32 bits, streams of different lengths).
  std::expected<std::optional<ZucchiniEquivalence>, std::string> next();

 private:
  ZucchiniBytes src_;
  ZucchiniBytes dst_;
  ZucchiniBytes length_;
  std::uint64_t src_end_ = 0;
  std::uint64_t dst_end_ = 0;
};

// A byte correction added (modulo 256) to the copied bytes. The offset counts only bytes that
// equivalences copied, in destination order; extra data is not counted.
struct ZucchiniRawDelta {
  std::uint32_t copy_offset = 0;
  std::uint8_t diff = 0;  // never 0
};

// Decodes the raw delta: offsets are strictly increasing, each coded as its distance past the
// previous offset plus one; each diff is one byte of its own stream.
class ZucchiniRawDeltaReader {
 public:
  explicit ZucchiniRawDeltaReader(const ZucchiniElement& element);

  std::expected<std::optional<ZucchiniRawDelta>, std::string> next();

 private:
  ZucchiniBytes skips_;
  ZucchiniBytes diffs_;
  std::uint64_t next_offset_ = 0;
};

// The CRC-32 the format checks files with (the one of zlib, gzip and PNG).
std::uint32_t zucchini_crc32(ZucchiniBytes bytes);

}  // namespace orvane::platform::delta
