/*
 * Walks a JSON object's members in document order, hands each known one to its field's read
 * callback, and after the walk looks for required fields that did not turn up.
 */
#include "kiv-core/json/record_fields.hpp"

#include <vector>

#include <fmt/format.h>

namespace kiv {

namespace json = orvane::platform::json;

JsonStatus read_record(
    const json::Value& v, std::string_view expected, std::initializer_list<RecordField> fields,
    const std::function<JsonStatus(const std::string&, const json::Value&)>& other) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, expected));
  std::vector<bool> seen(fields.size(), false);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::string& key = v.key(i);
    // Index of the matching field, shared by `fields` and `seen`; it ends as fields.size() when no
    // key matches.
    std::size_t f = 0;
    for (const auto& field : fields) {
      if (field.key == key) break;
      ++f;
    }
    if (f == fields.size()) {
      if (other) {
        if (auto r = other(key, v[i]); !r) return r;
      }
      continue;
    }
    // Checked before the read, so a field's callback runs at most once per record.
    if (seen[f])
      return std::unexpected(json::error_at(v[i], fmt::format("duplicate field `{}`", key)));
    seen[f] = true;
    if (auto r = fields.begin()[f].read(v[i]); !r) return r;
  }
  std::size_t f = 0;
  // Runs after the walk, so a bad member is reported ahead of a missing one; of several missing
  // fields, the first in `fields` order is named.
  for (const auto& field : fields) {
    if (field.required && !seen[f]) {
      const json::Position end = v.end_position();
      return std::unexpected(
          json::JsonError{fmt::format("missing field `{}`", field.key), end.line, end.column});
    }
    ++f;
  }
  return {};
}

std::expected<OrderedMap<std::string>, json::JsonError> read_string_entries(const json::Value& v) {
  return read_ordered_map<std::string>(v, json::read_string);
}

}  // namespace kiv
