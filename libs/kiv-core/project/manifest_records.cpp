/*
 * Holds the JSON readers and writers that both manifest formats use, with the writers emitting
 * complete objects in map order.
 */
#include "kiv-core/project/manifest_records.hpp"

#include "kiv-core/json/record_fields.hpp"

namespace kiv {

namespace json = orvane::platform::json;

// The callback fills `d` by reference, and `d` is returned only after read_record succeeds, so a
// partly read request never leaves here.
std::expected<DependencyRequest, json::JsonError> read_dependency_request(const json::Value& v) {
  DependencyRequest d;
  auto r = read_record(v, "struct DependencyRequest",
                       {{"version", true, [&](const json::Value& f) -> JsonStatus {
                           auto s = json::read_string(f);
                           if (!s) return std::unexpected(std::move(s.error()));
                           d.version = std::move(*s);
                           return {};
                         }}});
  if (!r) return std::unexpected(std::move(r.error()));
  return d;
}

// Writes the braces too, so a caller inside an object writes just the key first; an empty map
// gives an empty object.
void write_string_entries(CompactWriter& w, const OrderedMap<std::string>& map) {
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
}

void write_dependency_requests(CompactWriter& w, const OrderedMap<DependencyRequest>& map) {
  w.begin_object();
  for (const auto& [name, d] : map) {
    w.key(name);
    w.begin_object();
    w.key("version");
    w.string(d.version);
    w.end_object();
  }
  w.end_object();
}

}  // namespace kiv
