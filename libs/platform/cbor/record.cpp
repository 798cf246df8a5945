/*
 * Walks a map as a record, with keys in any order. Each pass reads a key, then lets the callback
 * consume a known field's value or skips an unknown one; required fields are checked once the map
 * has ended.
 */
#include "platform/cbor/record.hpp"

#include <fmt/format.h>

namespace orvane::platform::cbor {

std::expected<void, CborError> read_record(Decoder& d, std::string_view expected,
                                           std::span<const Field> fields, const FieldReader& read) {
  auto map = d.enter_map(expected);
  if (!map) return std::unexpected(std::move(map.error()));
  // Records have a handful of fields: a bit per field is enough.
  std::uint64_t seen = 0;
  std::string scratch;
  while (true) {
    auto more = d.next(*map);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // Taken before the key is read, so that a duplicate is reported at its second key.
    const std::size_t key_offset = d.offset();
    auto key = d.read_text_view(scratch, "a text key");
    if (!key) return std::unexpected(std::move(key.error()));
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key == *key) {
        index = i;
        break;
      }
    }
    if (index == fields.size()) {
      if (auto s = d.skip(); !s) return s;
      continue;
    }
    // The shift needs an index below 64, so `fields` may hold at most 64 entries.
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) {
      return std::unexpected(
          d.error(fmt::format("duplicate field `{}`", fields[index].key), key_offset));
    }
    seen |= bit;
    if (auto r = read(index); !r) return r;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !(seen & (std::uint64_t{1} << i))) {
      return std::unexpected(d.error(fmt::format("missing field `{}`", fields[i].key), d.offset()));
    }
  }
  return {};
}

}  // namespace orvane::platform::cbor
