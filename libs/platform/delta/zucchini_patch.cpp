#include "platform/delta/zucchini_patch.hpp"

#include <zlib.h>

#include <bitset>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/delta/zucchini_apply.hpp"

namespace orvane::platform::delta {
namespace {

constexpr std::uint32_t kMagic = 0x6363755A;  // "Zucc" read as a little-endian u32
constexpr std::uint16_t kMajorVersion = 1;

// Patch types: a raw patch and a single patch hold one element, an ensemble any number.
constexpr std::uint32_t kPatchRaw = 0;
constexpr std::uint32_t kPatchSingle = 1;
constexpr std::uint32_t kPatchEnsemble = 2;

// Pool tag 255 means "no pool" and never names one in a patch.
constexpr std::uint8_t kNoPoolTag = 0xFF;

constexpr std::uint32_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

ZucchiniError error(ZucchiniError::Kind kind, std::string text) {
  return ZucchiniError{kind, std::move(text)};
}

// Reads the container's fixed-width fields and buffers. The first field that runs past the end
// is kept as the error, named with the scope it is in ("element 2") so a truncated patch says
// where it was cut; reads after it give zeros and empty spans.
class Cursor {
 public:
  explicit Cursor(ZucchiniBytes data) : data_(data) {}

  void scope(std::string name) { scope_ = std::move(name); }
  const std::string& scope() const { return scope_; }
  std::size_t offset() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool failed() const { return error_.has_value(); }
  ZucchiniError take_error() { return std::move(*error_); }
  void fail(ZucchiniError e) {
    if (!error_) error_ = std::move(e);
  }

  std::uint8_t u8(std::string_view field) { return little_endian<std::uint8_t>(field); }
  std::uint16_t u16(std::string_view field) { return little_endian<std::uint16_t>(field); }
  std::uint32_t u32(std::string_view field) { return little_endian<std::uint32_t>(field); }

  // A u32 count and that many bytes; the count is checked against the input before use.
  ZucchiniBytes buffer(std::string_view field) {
    const std::size_t start = pos_;
    const std::uint32_t size = u32(field);
    if (failed()) return {};
    if (size > remaining()) {
      fail(error(ZucchiniError::Kind::truncated,
                 fmt::format("the patch ends inside {} ({}): {} bytes announced at offset {}, "
                             "{} left",
                             scope_, field, size, start, remaining())));
      return {};
    }
    const ZucchiniBytes out = data_.subspan(pos_, size);
    pos_ += size;
    return out;
  }

 private:
  template <typename T>
  T little_endian(std::string_view field) {
    if (failed()) return 0;
    if (remaining() < sizeof(T)) {
      fail(error(
          ZucchiniError::Kind::truncated,
          fmt::format("the patch ends inside {} ({}) at offset {}", scope_, field, data_.size())));
      return 0;
    }
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      value = static_cast<T>(value | static_cast<T>(data_[pos_ + i]) << (8 * i));
    }
    pos_ += sizeof(T);
    return value;
  }

  ZucchiniBytes data_;
  std::size_t pos_ = 0;
  std::string scope_;
  std::optional<ZucchiniError> error_;
};

// Unsigned LEB128: seven bits a byte, low bits first, the high bit set on every byte but the
// last. A value must fit in 32 bits, so in at most five bytes.
std::expected<std::uint32_t, std::string> take_varuint(ZucchiniBytes& stream,
                                                       std::string_view what) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 5; ++i) {
    if (stream.empty()) return std::unexpected(fmt::format("a varint in {} is cut short", what));
    const std::uint8_t b = stream.front();
    stream = stream.subspan(1);
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      if (value > kMaxOffset) break;
      return static_cast<std::uint32_t>(value);
    }
  }
  return std::unexpected(fmt::format("a varint in {} does not fit in 32 bits", what));
}

// Signed values carry the sign in the low bit: 2v for v >= 0, -2v - 1 for v < 0.
std::expected<std::int64_t, std::string> take_varint(ZucchiniBytes& stream, std::string_view what) {
  auto raw = take_varuint(stream, what);
  if (!raw) return std::unexpected(std::move(raw.error()));
  const auto magnitude = static_cast<std::int64_t>(*raw >> 1);
  return (*raw & 1) != 0 ? -magnitude - 1 : magnitude;
}

ZucchiniHeader read_header(Cursor& in) {
  in.scope("the header");
  ZucchiniHeader h;
  const std::uint32_t magic = in.u32("magic");
  if (in.failed()) return h;
  if (magic != kMagic) {
    in.fail(
        error(ZucchiniError::Kind::not_a_patch,
              fmt::format("not a Zucchini patch: the magic is {:08x}, not {:08x}", magic, kMagic)));
    return h;
  }
  h.major_version = in.u16("major version");
  h.minor_version = in.u16("minor version");
  h.old_size = in.u32("old size");
  h.old_crc = in.u32("old CRC-32");
  h.new_size = in.u32("new size");
  h.new_crc = in.u32("new CRC-32");
  // A different major version changes the layout; minor versions only concern element types,
  // whose own versions are checked element by element.
  if (!in.failed() && h.major_version != kMajorVersion) {
    in.fail(error(ZucchiniError::Kind::unsupported_version,
                  fmt::format("patch format version {}.{} is not supported (this build reads {}.x)",
                              h.major_version, h.minor_version, kMajorVersion)));
  }
  return h;
}

ZucchiniElement read_element(Cursor& in) {
  ZucchiniElement e;
  e.old_offset = in.u32("old offset");
  e.old_length = in.u32("old length");
  e.new_offset = in.u32("new offset");
  e.new_length = in.u32("new length");
  e.type = in.u32("type");
  e.version = in.u16("version");
  e.src_skips = in.buffer("equivalence source skips");
  e.dst_skips = in.buffer("equivalence destination skips");
  e.copy_lengths = in.buffer("equivalence lengths");
  e.extra_data = in.buffer("extra data");
  e.raw_delta_skips = in.buffer("raw delta offsets");
  e.raw_delta_diffs = in.buffer("raw delta diffs");
  e.reference_delta = in.buffer("reference delta");
  const std::uint32_t pool_count = in.u32("pool count");
  std::bitset<256> seen;
  // Every pool takes at least five bytes, so the loop ends with the input whatever the count.
  for (std::uint32_t p = 0; p < pool_count && !in.failed(); ++p) {
    const std::size_t tag_offset = in.offset();
    const std::uint8_t tag = in.u8("pool tag");
    const ZucchiniBytes targets = in.buffer("pool targets");
    if (in.failed()) break;
    if (tag == kNoPoolTag) {
      in.fail(error(ZucchiniError::Kind::malformed,
                    fmt::format("{}: pool {} has the reserved tag {} (offset {})", in.scope(), p,
                                tag, tag_offset)));
      break;
    }
    // At most 255 tags can be told apart, so a duplicate ends the loop by then.
    if (seen.test(tag)) {
      in.fail(error(
          ZucchiniError::Kind::malformed,
          fmt::format("{}: pool tag {} appears twice (offset {})", in.scope(), tag, tag_offset)));
      break;
    }
    seen.set(tag);
    e.pools.push_back({tag, targets});
  }
  return e;
}

}  // namespace

// Declared with the applier; defined here, beside the magic.
bool is_zucchini_patch(std::span<const std::uint8_t> patch) {
  Cursor in(patch);
  return in.u32("magic") == kMagic && !in.failed();
}

std::string zucchini_element_type_name(std::uint32_t code) {
  switch (code) {
    case 0:
      return "raw";
    case 1:
      return "Windows PE x86";
    case 2:
      return "Windows PE x64";
    case 3:
      return "ELF x86";
    case 4:
      return "ELF x86-64";
    case 5:
      return "ELF ARM";
    case 6:
      return "ELF AArch64";
    case 7:
      return "DEX";
    case 8:
      return "ZTF";
    default:
      return fmt::format("unknown (code {})", code);
  }
}

std::expected<ZucchiniHeader, ZucchiniError> read_zucchini_header(ZucchiniBytes patch) {
  Cursor in(patch);
  const ZucchiniHeader h = read_header(in);
  if (in.failed()) return std::unexpected(in.take_error());
  return h;
}

std::expected<ZucchiniPatch, ZucchiniError> read_zucchini_patch(ZucchiniBytes patch) {
  Cursor in(patch);
  ZucchiniPatch out{read_header(in), {}};
  in.scope("the patch");
  const std::uint32_t type = in.u32("patch type");
  const std::uint32_t count = in.u32("element count");
  if (in.failed()) return std::unexpected(in.take_error());
  if (type != kPatchRaw && type != kPatchSingle && type != kPatchEnsemble) {
    return std::unexpected(
        error(ZucchiniError::Kind::malformed, fmt::format("unknown patch type {}", type)));
  }
  if (type != kPatchEnsemble && count != 1) {
    return std::unexpected(error(ZucchiniError::Kind::malformed,
                                 fmt::format("a {} patch holds one element, this one announces {}",
                                             type == kPatchRaw ? "raw" : "single", count)));
  }
  // Elements are kept as they are read, never reserved from the count: a count past the input
  // ends in a truncation error after the input is used up.
  for (std::uint32_t i = 0; i < count; ++i) {
    in.scope(fmt::format("element {}", i));
    ZucchiniElement e = read_element(in);
    if (in.failed()) return std::unexpected(in.take_error());
    out.elements.push_back(std::move(e));
  }
  if (in.remaining() != 0) {
    return std::unexpected(error(
        ZucchiniError::Kind::malformed,
        fmt::format("{} bytes follow the last element (offset {})", in.remaining(), in.offset())));
  }
  return out;
}

ZucchiniEquivalenceReader::ZucchiniEquivalenceReader(const ZucchiniElement& element)
    : src_(element.src_skips), dst_(element.dst_skips), length_(element.copy_lengths) {}

std::expected<std::optional<ZucchiniEquivalence>, std::string> ZucchiniEquivalenceReader::next() {
  if (src_.empty() && dst_.empty() && length_.empty()) return std::nullopt;
  if (src_.empty() || dst_.empty() || length_.empty()) {
    return std::unexpected(std::string("the three equivalence streams end at different points"));
  }
  auto length = take_varuint(length_, "the equivalence lengths");
  if (!length) return std::unexpected(std::move(length.error()));
  auto src_step = take_varint(src_, "the equivalence source skips");
  if (!src_step) return std::unexpected(std::move(src_step.error()));
  auto dst_skip = take_varuint(dst_, "the equivalence destination skips");
  if (!dst_skip) return std::unexpected(std::move(dst_skip.error()));

  const std::int64_t src = static_cast<std::int64_t>(src_end_) + *src_step;
  if (src < 0 || static_cast<std::uint64_t>(src) + *length > kMaxOffset) {
    return std::unexpected(std::string("an equivalence source falls outside 32-bit offsets"));
  }
  const std::uint64_t dst = dst_end_ + *dst_skip;
  if (dst + *length > kMaxOffset) {
    return std::unexpected(std::string("an equivalence destination falls outside 32-bit offsets"));
  }
  src_end_ = static_cast<std::uint64_t>(src) + *length;
  dst_end_ = dst + *length;
  return ZucchiniEquivalence{static_cast<std::uint32_t>(src), static_cast<std::uint32_t>(dst),
                             *length};
}

ZucchiniRawDeltaReader::ZucchiniRawDeltaReader(const ZucchiniElement& element)
    : skips_(element.raw_delta_skips), diffs_(element.raw_delta_diffs) {}

std::expected<std::optional<ZucchiniRawDelta>, std::string> ZucchiniRawDeltaReader::next() {
  if (skips_.empty()) {
    if (!diffs_.empty()) {
      return std::unexpected(std::string("the raw delta has more diffs than offsets"));
    }
    return std::nullopt;
  }
  auto skip = take_varuint(skips_, "the raw delta offsets");
  if (!skip) return std::unexpected(std::move(skip.error()));
  const std::uint64_t offset = next_offset_ + *skip;
  if (offset > kMaxOffset) {
    return std::unexpected(std::string("a raw delta offset falls outside 32-bit offsets"));
  }
  if (diffs_.empty()) {
    return std::unexpected(std::string("the raw delta has more offsets than diffs"));
  }
  const std::uint8_t diff = diffs_.front();
  diffs_ = diffs_.subspan(1);
  if (diff == 0) return std::unexpected(std::string("a raw delta diff is 0"));
  next_offset_ = offset + 1;
  return ZucchiniRawDelta{static_cast<std::uint32_t>(offset), diff};
}

std::uint32_t zucchini_crc32(ZucchiniBytes bytes) {
  return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

}  // namespace orvane::platform::delta
