#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "platform/cbor/cbor_error.hpp"
#include "platform/cbor/decoder.hpp"

namespace orvane::platform::cbor {

struct Field {
  std::string_view key;
  bool required = false;
};

// Reads the value of fields[index]; it must consume exactly that one item.
using FieldReader = std::function<std::expected<void, CborError>(std::size_t index)>;

// Reads one map as a record: keys must be text strings; a key among `fields` is handed to
// `read`, any other key's value is skipped whatever it holds. A field given twice fails with
// "duplicate field `k`", a required field that is absent with "missing field `k`". `expected`
// names the record in type errors ("struct DepotManifest").
std::expected<void, CborError> read_record(Decoder& d, std::string_view expected,
                                           std::span<const Field> fields, const FieldReader& read);

}  // namespace orvane::platform::cbor
