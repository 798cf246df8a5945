#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "kiv-core/json/ordered_map.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace kiv {

// Reading records out of documents parsed with repeated keys kept (see parse_document): a known
// key given twice is "duplicate field `k`", a missing required key "missing field `k`" (at the
// record's closing brace), both in the platform reader's wording and with a position. Members
// are read in document order, so the first failure in the text is the one reported.
using JsonStatus = std::expected<void, orvane::platform::json::JsonError>;

struct RecordField {
  std::string_view key;
  bool required;
  std::function<JsonStatus(const orvane::platform::json::Value&)> read;
};

// `other` receives members whose key is not a field (nullptr: they are skipped).
JsonStatus read_record(
    const orvane::platform::json::Value& v, std::string_view expected,
    std::initializer_list<RecordField> fields,
    const std::function<JsonStatus(const std::string&, const orvane::platform::json::Value&)>&
        other = nullptr);

// A JSON object as an ordered map: a repeated key keeps its first place and its last value.
template <class V, class Read>
std::expected<OrderedMap<V>, orvane::platform::json::JsonError> read_ordered_map(
    const orvane::platform::json::Value& v, Read read);

// A string-to-string map.
std::expected<OrderedMap<std::string>, orvane::platform::json::JsonError> read_string_entries(
    const orvane::platform::json::Value& v);

}  // namespace kiv

#include "platform/json/record_reader.hpp"

namespace kiv {

template <class V, class Read>
std::expected<OrderedMap<V>, orvane::platform::json::JsonError> read_ordered_map(
    const orvane::platform::json::Value& v, Read read) {
  if (!v.is_object()) return std::unexpected(orvane::platform::json::invalid_type(v, "a map"));
  OrderedMap<V> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::expected<V, orvane::platform::json::JsonError> item = read(v[i]);
    if (!item) return std::unexpected(std::move(item.error()));
    out.set(v.key(i), std::move(*item));
  }
  return out;
}

}  // namespace kiv
