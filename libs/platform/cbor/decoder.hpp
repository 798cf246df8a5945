#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cbor/cbor_error.hpp"

// A strict pull decoder of CBOR (RFC 8949) for records whose rules a generic reader loses: the
// width an integer was encoded in, definite and indefinite lengths alike, a nesting limit that
// holds while unknown values are skipped, and lengths checked against the input before anything
// is allocated.
namespace orvane::platform::cbor {

enum class Major : std::uint8_t {
  unsigned_integer = 0,
  negative_integer = 1,
  byte_string = 2,
  text_string = 3,
  array = 4,
  map = 5,
  tag = 6,
  simple = 7,
};

// The head of one data item: its major type and argument.
struct Head {
  Major major = Major::unsigned_integer;
  std::uint8_t info = 0;       // the additional information, the low five bits
  std::uint64_t argument = 0;  // value, length or count; 0 when indefinite
  std::size_t offset = 0;      // where the item starts

  bool indefinite() const { return info == 31; }
  // Bytes the argument took after the initial byte: 0 (immediate), 1, 2, 4 or 8.
  unsigned width() const;
};

// The widest encoding an unsigned field accepts: a u16 field takes the immediate, 1-byte and
// 2-byte forms, a u32 field also the 4-byte form, a u64 field every form.
enum class Width : std::uint8_t { u8 = 1, u16 = 2, u32 = 4, u64 = 8 };

// An array or map being read. `remaining` counts elements (entries for a map) still to come;
// none for an indefinite container, which ends at a break.
struct Container {
  std::optional<std::uint64_t> remaining;
  std::size_t offset = 0;
};

// "integer `5`", "integer `-3`", "byte string", "text string", "array", "map", "tag `24`",
// "boolean `true`", "null", "undefined", "floating point", "simple value `16`".
std::string describe(const Head& head);

class Decoder {
 public:
  // Arrays, maps and indefinite-length strings may nest `max_depth` deep, the outermost counted.
  explicit Decoder(std::span<const std::uint8_t> data, unsigned max_depth = 256);

  std::size_t offset() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

  // The next item's head, not consumed.
  std::expected<Head, CborError> peek() const;

  // Consumes a null or an undefined and answers true; anything else is left and answers false.
  std::expected<bool, CborError> skip_null();

  std::expected<std::uint64_t, CborError> read_unsigned(Width width, std::string_view expected);
  // Only the simple values false and true.
  std::expected<bool, CborError> read_bool(std::string_view expected);
  std::expected<std::string, CborError> read_text(std::string_view expected);
  // A text string without a copy where it is definite; an indefinite one is joined in `scratch`.
  std::expected<std::string_view, CborError> read_text_view(std::string& scratch,
                                                            std::string_view expected);
  std::expected<std::span<const std::uint8_t>, CborError> read_bytes_view(
      std::vector<std::uint8_t>& scratch, std::string_view expected);

  std::expected<Container, CborError> enter_array(std::string_view expected);
  std::expected<Container, CborError> enter_map(std::string_view expected);
  // Whether another element (or map entry) follows; false consumes the end of the container.
  std::expected<bool, CborError> next(Container& c);

  // Skips one whole item, whatever it holds.
  std::expected<void, CborError> skip();

  CborError error(std::string message, std::size_t offset) const {
    return {std::move(message), offset};
  }
  CborError invalid_type(const Head& head, std::string_view expected) const;

 private:
  std::expected<Head, CborError> head_at(std::size_t pos, std::size_t& next) const;
  std::expected<Head, CborError> take_head();
  std::expected<std::span<const std::uint8_t>, CborError> read_string(
      Major major, std::vector<std::uint8_t>& scratch, std::string_view expected);
  std::expected<void, CborError> enter(std::size_t offset);
  std::expected<void, CborError> skip_item();

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  unsigned depth_ = 0;
  unsigned max_depth_;
};

}  // namespace orvane::platform::cbor
