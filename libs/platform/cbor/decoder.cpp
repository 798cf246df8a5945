/*
 * Decodes CBOR from a borrowed byte span, one item at a time, on the caller's demand. Reads start
 * from head_at, which parses an item's first bytes without moving; the typed readers peek, check
 * the type and then advance pos_, so a value of the wrong type is left unconsumed. Containers are
 * opened with enter_array or enter_map and walked by calling next until it answers false. depth_
 * is shared by containers, indefinite-length strings and skipped tags, and goes up in enter and
 * down where the level ends.
 */
#include "platform/cbor/decoder.hpp"

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace orvane::platform::cbor {

namespace {

constexpr std::uint8_t kBreak = 0xFF;

std::string_view width_name(Width w) {
  switch (w) {
    case Width::u8:
      return "u8";
    case Width::u16:
      return "u16";
    case Width::u32:
      return "u32";
    case Width::u64:
      return "u64";
  }
  return "integer";
}

}  // namespace

// Follows from info alone, so an immediate value and an indefinite length both give 0.
unsigned Head::width() const {
  switch (info) {
    case 24:
      return 1;
    case 25:
      return 2;
    case 26:
      return 4;
    case 27:
      return 8;
    default:
      return 0;
  }
}

std::string describe(const Head& head) {
  switch (head.major) {
    case Major::unsigned_integer:
      return fmt::format("integer `{}`", head.argument);
    case Major::negative_integer:
      // -1 - argument, which may not fit a signed 64-bit value.
      if (head.argument == UINT64_MAX) return "integer `-18446744073709551616`";
      // Argument 2 prints as -3. The addition cannot wrap, because the largest argument was
      // handled above.
      return fmt::format("integer `-{}`", head.argument + 1);
    case Major::byte_string:
      return "byte string";
    case Major::text_string:
      return "text string";
    case Major::array:
      return "array";
    case Major::map:
      return "map";
    case Major::tag:
      return fmt::format("tag `{}`", head.argument);
    case Major::simple:
      switch (head.info) {
        case 20:
          return "boolean `false`";
        case 21:
          return "boolean `true`";
        case 22:
          return "null";
        case 23:
          return "undefined";
        // The half, single and double forms share one name; their bits sit undecoded in the
        // argument.
        case 25:
        case 26:
        case 27:
          return "floating point";
        default:
          return fmt::format("simple value `{}`", head.argument);
      }
  }
  return "value";
}

// The span is borrowed: the input must outlive the decoder and any view it returns into that
// input.
Decoder::Decoder(std::span<const std::uint8_t> data, unsigned max_depth)
    : data_(data), max_depth_(max_depth) {}

CborError Decoder::invalid_type(const Head& head, std::string_view expected) const {
  return error(fmt::format("invalid type: {}, expected {}", describe(head), expected), head.offset);
}

// Parses the head at `pos` and reports through `next` where the bytes after it begin. For 19 01 F4
// the first byte splits into major 0 and info 25, two more bytes follow, the argument becomes
// 0x01F4 = 500 and `next` is pos + 3. Only the head is checked: a string's length or an array's
// count may still exceed the input.
std::expected<Head, CborError> Decoder::head_at(std::size_t pos, std::size_t& next) const {
  if (pos >= data_.size()) return std::unexpected(error("unexpected end of input", pos));
  const std::uint8_t initial = data_[pos];
  Head h;
  h.major = static_cast<Major>(initial >> 5);
  h.info = initial & 0x1F;
  h.offset = pos;
  std::size_t p = pos + 1;
  if (h.info < 24) {
    h.argument = h.info;
  } else if (h.info <= 27) {
    const unsigned n = h.width();
    // p is at most the input's size here, so the subtraction cannot wrap, while p + n on its own
    // would need an overflow check.
    if (data_.size() - p < n) return std::unexpected(error("unexpected end of input", pos));
    // Arguments are big-endian: each step shifts what is there up a byte and adds the next one.
    for (unsigned i = 0; i < n; ++i) h.argument = (h.argument << 8) | data_[p + i];
    p += n;
  } else if (h.info == 31) {
    // Indefinite lengths exist for strings, arrays and maps; 0xFF is the break.
    const bool allowed = h.major == Major::byte_string || h.major == Major::text_string ||
                         h.major == Major::array || h.major == Major::map ||
                         h.major == Major::simple;
    // Integers and tags have no indefinite form, so info 31 is refused for them.
    if (!allowed) {
      return std::unexpected(error(fmt::format("invalid additional information {}", h.info), pos));
    }
  } else {
    // Info 28 to 30 is reserved and has no defined length, so the decoder could not tell where the
    // item ends.
    return std::unexpected(error(fmt::format("invalid additional information {}", h.info), pos));
  }
  // Values below 32 must not use the two-byte form. Otherwise F8 14 would be a second spelling of
  // false (20), which read_bool, looking at info, would not recognise.
  if (h.major == Major::simple && h.info == 24 && h.argument < 32) {
    return std::unexpected(error("invalid two-byte simple value", pos));
  }
  // Set on success alone; take_head relies on this to leave pos_ unmoved after an error.
  next = p;
  return h;
}

std::expected<Head, CborError> Decoder::peek() const {
  std::size_t next = 0;
  return head_at(pos_, next);
}

std::expected<Head, CborError> Decoder::take_head() {
  std::size_t next = 0;
  auto h = head_at(pos_, next);
  if (h) pos_ = next;
  return h;
}

// At the end of the input this is an error, not false: the caller expects some item here.
std::expected<bool, CborError> Decoder::skip_null() {
  auto h = peek();
  if (!h) return std::unexpected(std::move(h.error()));
  if (h->major == Major::simple && (h->info == 22 || h->info == 23)) {
    // Both values fit in the initial byte, so one step consumes the whole item.
    pos_ += 1;
    return true;
  }
  return false;
}

// Limits the encoded form, not the value: 19 00 05 holds 5 but uses two argument bytes, so a u8
// field refuses it. A negative integer is reported as an invalid value, other majors as an invalid
// type.
std::expected<std::uint64_t, CborError> Decoder::read_unsigned(Width width,
                                                               std::string_view expected) {
  auto h = peek();
  if (!h) return std::unexpected(std::move(h.error()));
  if (h->major == Major::negative_integer) {
    return std::unexpected(
        error(fmt::format("invalid value: {}, expected {}", describe(*h), expected), h->offset));
  }
  if (h->major != Major::unsigned_integer) return std::unexpected(invalid_type(*h, expected));
  if (h->width() > static_cast<unsigned>(width)) {
    return std::unexpected(error(
        fmt::format("integer too wide: {}-byte form, expected {}", h->width(), width_name(width)),
        h->offset));
  }
  // Cannot fail: peek has just parsed the same head at the same position.
  auto taken = take_head();
  return taken->argument;
}

std::expected<bool, CborError> Decoder::read_bool(std::string_view expected) {
  auto h = peek();
  if (!h) return std::unexpected(std::move(h.error()));
  if (h->major != Major::simple || (h->info != 20 && h->info != 21)) {
    return std::unexpected(invalid_type(*h, expected));
  }
  pos_ += 1;
  return h->info == 21;
}

// Takes one nesting level, or fails if max_depth_ are already open: with a limit of 256, the 256th
// level opens and the 257th is refused. next, read_string or skip_item gives the level back when
// it ends.
std::expected<void, CborError> Decoder::enter(std::size_t offset) {
  if (depth_ >= max_depth_) return std::unexpected(error("recursion limit exceeded", offset));
  ++depth_;
  return {};
}

// The result points into the input for a definite string and into `scratch` for an indefinite one,
// so the caller must keep both alive and leave `scratch` alone while using it. For example, 7F 62
// 61 62 61 63 FF joins the chunks "ab" and "c" into "abc".
std::expected<std::span<const std::uint8_t>, CborError> Decoder::read_string(
    Major major, std::vector<std::uint8_t>& scratch, std::string_view expected) {
  auto h = peek();
  if (!h) return std::unexpected(std::move(h.error()));
  if (h->major != major) return std::unexpected(invalid_type(*h, expected));
  take_head();
  if (!h->indefinite()) {
    // The length is checked against what is there before anything is taken from it.
    if (h->argument > remaining())
      return std::unexpected(error("unexpected end of input", h->offset));
    // The length is no more than remaining(), so the cast to size_t loses nothing.
    const auto out = data_.subspan(pos_, static_cast<std::size_t>(h->argument));
    pos_ += out.size();
    return out;
  }
  if (auto e = enter(h->offset); !e) return std::unexpected(std::move(e.error()));
  scratch.clear();
  while (true) {
    // Tested before take_head, which would parse 0xFF as a head of major simple and have it
    // refused as a bad chunk.
    if (pos_ < data_.size() && data_[pos_] == kBreak) {
      ++pos_;
      break;
    }
    auto chunk = take_head();
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    // Chunks must be definite strings of the same major, so these strings cannot nest and one
    // level from enter is enough.
    if (chunk->major != major || chunk->indefinite()) {
      return std::unexpected(error("invalid chunk in an indefinite-length string", chunk->offset));
    }
    if (chunk->argument > remaining()) {
      return std::unexpected(error("unexpected end of input", chunk->offset));
    }
    const auto bytes = data_.subspan(pos_, static_cast<std::size_t>(chunk->argument));
    // Each chunk of a text string is valid UTF-8 on its own.
    if (major == Major::text_string &&
        !text::is_valid_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
      // A character split across two chunks fails here, even if the joined bytes would be valid.
      return std::unexpected(error("invalid UTF-8 in a text string", chunk->offset));
    }
    scratch.insert(scratch.end(), bytes.begin(), bytes.end());
    pos_ += bytes.size();
  }
  --depth_;
  return std::span<const std::uint8_t>(scratch);
}

std::expected<std::span<const std::uint8_t>, CborError> Decoder::read_bytes_view(
    std::vector<std::uint8_t>& scratch, std::string_view expected) {
  return read_string(Major::byte_string, scratch, expected);
}

std::expected<std::string_view, CborError> Decoder::read_text_view(std::string& scratch,
                                                                   std::string_view expected) {
  // Kept so that a UTF-8 error points at the item's start; pos_ is past the string by then.
  const std::size_t start = pos_;
  std::vector<std::uint8_t> joined;
  auto bytes = read_string(Major::text_string, joined, expected);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Needed for definite strings, which read_string returns unchecked; chunks were already checked
  // one by one.
  if (!text::is_valid_utf8(view))
    return std::unexpected(error("invalid UTF-8 in a text string", start));
  // The bytes were joined in the local vector, which dies on return, so they move to the caller's
  // `scratch` before a view is given out.
  if (bytes->data() == joined.data() && !joined.empty()) {
    scratch.assign(view);
    return std::string_view(scratch);
  }
  return view;
}

std::expected<std::string, CborError> Decoder::read_text(std::string_view expected) {
  std::string scratch;
  auto v = read_text_view(scratch, expected);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::string(*v);
}

std::expected<Container, CborError> Decoder::enter_array(std::string_view expected) {
  auto h = peek();
  if (!h) return std::unexpected(std::move(h.error()));
  if (h->major != Major::array) return std::unexpected(invalid_type(*h, expected));
  // The level is taken before the head is consumed, so a refusal leaves pos_ at the array.
  if (auto e = enter(h->offset); !e) return std::unexpected(std::move(e.error()));
  take_head();
  // The count is not compared with the input. Nothing is allocated from it, and a count that is
  // too large fails as an unexpected end when an element is missing.
  Container c{h->indefinite() ? std::nullopt : std::optional(h->argument), h->offset};
  return c;
}

std::expected<Container, CborError> Decoder::enter_map(std::string_view expected) {
  auto h = peek();
  if (!h) return std::unexpected(std::move(h.error()));
  if (h->major != Major::map) return std::unexpected(invalid_type(*h, expected));
  if (auto e = enter(h->offset); !e) return std::unexpected(std::move(e.error()));
  take_head();
  // The count is of key and value pairs, so a map of 2 is followed by four items.
  Container c{h->indefinite() ? std::nullopt : std::optional(h->argument), h->offset};
  return c;
}

// The caller must consume one whole element, or a key and its value, after each true, and stop at
// the first false: another call would give back a second level. For 82 01 02 the answers are true,
// true, false.
std::expected<bool, CborError> Decoder::next(Container& c) {
  if (c.remaining) {
    if (*c.remaining == 0) {
      --depth_;
      return false;
    }
    --*c.remaining;
    return true;
  }
  // An indefinite container must be closed by a break; running out of input is not an end.
  if (pos_ >= data_.size()) return std::unexpected(error("unexpected end of input", pos_));
  if (data_[pos_] == kBreak) {
    ++pos_;
    --depth_;
    return false;
  }
  return true;
}

std::expected<void, CborError> Decoder::skip() {
  return skip_item();
}

// Recurses into nested content. Arrays, maps and tags pass through enter before recursing, so
// max_depth_ also bounds the call stack.
std::expected<void, CborError> Decoder::skip_item() {
  auto h = peek();
  if (!h) return std::unexpected(std::move(h.error()));
  switch (h->major) {
    case Major::unsigned_integer:
    case Major::negative_integer:
      take_head();
      return {};
    case Major::byte_string:
    case Major::text_string: {
      if (!h->indefinite()) {
        take_head();
        if (h->argument > remaining()) {
          return std::unexpected(error("unexpected end of input", h->offset));
        }
        pos_ += static_cast<std::size_t>(h->argument);
        return {};
      }
      std::vector<std::uint8_t> scratch;
      // Goes through read_string so that the chunk rules hold for skipped strings too; the joined
      // bytes are dropped.
      auto s = read_string(h->major, scratch, "a string");
      if (!s) return std::unexpected(std::move(s.error()));
      return {};
    }
    case Major::array:
    case Major::map: {
      auto c = h->major == Major::array ? enter_array("an array") : enter_map("a map");
      if (!c) return std::unexpected(std::move(c.error()));
      // A map entry is a key and a value, both skipped as items of any type.
      const int per_entry = h->major == Major::map ? 2 : 1;
      while (true) {
        auto more = next(*c);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        for (int i = 0; i < per_entry; ++i) {
          if (auto s = skip_item(); !s) return s;
        }
      }
    }
    case Major::tag: {
      // A tag is one level of nesting around its content.
      if (auto e = enter(h->offset); !e) return std::unexpected(std::move(e.error()));
      take_head();
      auto s = skip_item();
      // Given back whether or not the content could be skipped, since no next call ends a tag.
      --depth_;
      return s;
    }
    case Major::simple:
      // next consumes a break between entries, so one met here stands where an item must be. In BF
      // 61 61 FF the key "a" is followed by a break instead of its value.
      if (h->indefinite()) return std::unexpected(error("unexpected break", h->offset));
      // Floats and simple values lie wholly in the head, so taking it skips the item.
      take_head();
      return {};
  }
  return {};
}

}  // namespace orvane::platform::cbor
