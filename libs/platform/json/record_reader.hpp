#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::platform::json {

// Texts for error messages: "boolean `true`", "integer `-1`", "floating point `1.5`",
// "string \"abc\"", "null", "sequence", "map".
std::string describe(const Value& v);
JsonError error_at(const Value& v, std::string message);
// "invalid type: {describe(v)}, expected {expected}"
JsonError invalid_type(const Value& v, std::string_view expected);
// "invalid value: {describe(v)}, expected {expected}"
JsonError invalid_value(const Value& v, std::string_view expected);
// "unknown variant `x`, expected one of `a`, `b`"
JsonError unknown_variant(const Value& v, std::string_view name,
                          std::initializer_list<std::string_view> variants);

std::expected<bool, JsonError> read_bool(const Value& v);
std::expected<std::uint32_t, JsonError> read_u32(const Value& v);
std::expected<std::uint64_t, JsonError> read_u64(const Value& v);
std::expected<std::int64_t, JsonError> read_i64(const Value& v);
std::expected<std::string, JsonError> read_string(const Value& v);
std::expected<std::filesystem::path, JsonError> read_path(const Value& v);
std::expected<std::vector<std::string>, JsonError> read_string_list(const Value& v);
std::expected<std::map<std::string, std::string>, JsonError> read_string_map(const Value& v);

// A JSON array whose every element `read` accepts.
template <class T>
std::expected<std::vector<T>, JsonError> read_list_of(
    const Value& v, std::expected<T, JsonError> (*read)(const Value&)) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v.items()) {
    auto r = read(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// A JSON object whose every value `read` accepts, by key in byte order.
template <class T>
std::expected<std::map<std::string, T>, JsonError> read_map_of(
    const Value& v, std::expected<T, JsonError> (*read)(const Value&)) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, T> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto r = read(v[i]);
    if (!r) return std::unexpected(std::move(r.error()));
    out.emplace(v.key(i), std::move(*r));
  }
  return out;
}

// Reads one record (a JSON object, or where allowed an array in field order) field by field.
// Keys are matched exactly; keys the record does not read are skipped. The first failure is
// kept and every later call does nothing, so a reader is a straight list of calls ended by
// finish(). `field` leaves the target as it is when the key is absent; `required` fails with
// "missing field `k`". A std::optional target reads null as none; any other target refuses null.
class RecordReader {
 public:
  enum class Positional {
    refused,            // only an object
    exact,              // also an array with exactly one element per field
    trailing_defaults,  // also an array; missing trailing elements keep their defaults
  };

  // `expected` names the record in messages ("struct Settings"); `field_count` is how many
  // fields the record declares (used for arrays).
  RecordReader(const Value& v, std::string_view expected, std::size_t field_count = 0,
               Positional positional = Positional::refused);

  // A second key read for the same field (an older name). Both present: "duplicate field".
  RecordReader& alias(std::string_view key, std::string_view older);

  void field(std::string_view key, bool& out);
  void field(std::string_view key, std::uint32_t& out);
  void field(std::string_view key, std::uint64_t& out);
  void field(std::string_view key, std::int64_t& out);
  void field(std::string_view key, std::string& out);
  void field(std::string_view key, std::filesystem::path& out);
  void field(std::string_view key, std::vector<std::string>& out);
  void field(std::string_view key, std::map<std::string, std::string>& out);
  void field(std::string_view key, std::optional<std::string>& out);
  void field(std::string_view key, std::optional<std::uint64_t>& out);
  void field(std::string_view key, std::optional<std::int64_t>& out);
  void field(std::string_view key, std::optional<std::filesystem::path>& out);

  // A field read by a function of the caller's (a nested record, a list of them...).
  template <class T>
  void field(std::string_view key, T& out, std::expected<T, JsonError> (*read)(const Value&)) {
    custom(key, [&out, read](const Value& v) -> std::expected<void, JsonError> {
      auto r = read(v);
      if (!r) return std::unexpected(std::move(r.error()));
      out = std::move(*r);
      return {};
    });
  }

  template <class T, class... Read>
  void required(std::string_view key, T& out, Read... read) {
    required_next_ = true;
    field(key, out, read...);
  }

  using Custom = std::function<std::expected<void, JsonError>(const Value&)>;
  // A field read by the caller; absent fields are not passed (or fail when required).
  void custom(std::string_view key, const Custom& read, bool required = false);

  bool ok() const { return !error_.has_value(); }
  // Fails when a field failed, the value was no record, or an array held too many elements.
  std::expected<void, JsonError> finish();

 private:
  // Finds the value of the next field: the member for `key` (or its alias), or in an array
  // the next element. Records a "missing field" failure when required and absent.
  const Value* next(std::string_view key, bool required);
  void fail(JsonError e);
  template <class T, class F>
  void read_into(std::string_view key, T& out, F read);

  const Value& value_;
  std::string expected_;
  std::size_t field_count_;
  Positional positional_;
  bool array_ = false;
  std::size_t index_ = 0;  // next array element
  std::vector<std::pair<std::string, std::string>> aliases_;
  std::optional<JsonError> error_;
  bool required_next_ = false;  // set by required() for the field() call it makes
};

}  // namespace orvane::platform::json
