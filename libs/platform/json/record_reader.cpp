/*
 * Turns parsed Value nodes into C++ values and words the errors for those that do not fit. The
 * free read_ functions check a node's kind and range and return either the converted value or a
 * JsonError with the node's position. RecordReader finds the node for each field through next(),
 * passes it to a reader and stores the result in the caller's variable. The first failure stays in
 * error_ and turns later field calls into no-ops until finish() hands it out. In array form index_
 * moves on with each call, so fields must be read in the record's declared order.
 */
#include "platform/json/record_reader.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/json/serialize.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::platform::json {

namespace {

// 5.0 formats as "5" and gets ".0" so that a message does not show it as an integer. The letters i
// and n in the search set leave "inf" and "nan" without a suffix, and e does the same for "1e+20".
std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEin") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Containers are named without their contents, which keeps messages short. Strings go through
// append_quoted, so a line break inside one shows as \n instead of splitting the message.
std::string describe(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::null: return "null";
    case K::boolean: return fmt::format("boolean `{}`", v.as_bool());
    case K::integer: return fmt::format("integer `{}`", v.as_int());
    case K::unsigned_integer: return fmt::format("integer `{}`", v.as_uint());
    case K::floating: return fmt::format("floating point `{}`", float_text(v.as_double()));
    case K::string: {
      std::string out = "string ";
      append_quoted(out, v.as_string());
      return out;
    }
    case K::array: return "sequence";
    case K::object: return "map";
  }
  return "value";
}

JsonError error_at(const Value& v, std::string message) {
  return {std::move(message), v.position().line, v.position().column};
}

JsonError invalid_type(const Value& v, std::string_view expected) {
  return error_at(v, fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

// For a value of a fitting kind whose content is out of range, such as -1 for a u64; a wrong kind
// goes to invalid_type.
JsonError invalid_value(const Value& v, std::string_view expected) {
  return error_at(v, fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

JsonError unknown_variant(const Value& v, std::string_view name,
                          std::initializer_list<std::string_view> variants) {
  std::string list;
  for (auto s : variants) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", s);
  }
  return error_at(v, fmt::format("unknown variant `{}`, expected one of {}", name, list));
}

std::expected<bool, JsonError> read_bool(const Value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

// Relies on Value keeping non-negative whole numbers as unsigned_integer, so kind integer means a
// negative number. Thus -1 is an invalid value, while 1.0 is floating and an invalid type.
std::expected<std::uint64_t, JsonError> read_u64(const Value& v) {
  if (v.kind() == Value::Kind::unsigned_integer) return v.as_uint();
  if (v.kind() == Value::Kind::integer) return std::unexpected(invalid_value(v, "u64"));
  return std::unexpected(invalid_type(v, "u64"));
}

// 4294967295 is the last number accepted; 4294967296 fails as an invalid value rather than being
// cut to 0 by the cast.
std::expected<std::uint32_t, JsonError> read_u32(const Value& v) {
  if (v.kind() == Value::Kind::unsigned_integer) {
    if (v.as_uint() <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(v.as_uint());
    return std::unexpected(invalid_value(v, "u32"));
  }
  if (v.kind() == Value::Kind::integer) return std::unexpected(invalid_value(v, "u32"));
  return std::unexpected(invalid_type(v, "u32"));
}

// Both integer kinds can fit here. The unsigned one is compared with INT64_MAX before the cast, so
// 9223372036854775808 is refused instead of turning negative.
std::expected<std::int64_t, JsonError> read_i64(const Value& v) {
  if (v.kind() == Value::Kind::integer) return v.as_int();
  if (v.kind() == Value::Kind::unsigned_integer) {
    if (v.as_uint() <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::int64_t>(v.as_uint());
    }
    return std::unexpected(invalid_value(v, "i64"));
  }
  return std::unexpected(invalid_type(v, "i64"));
}

std::expected<std::string, JsonError> read_string(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.as_string();
}

std::expected<std::filesystem::path, JsonError> read_path(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "path string"));
  return std::filesystem::path(v.as_string());
}

// One bad element fails the whole list, and the error points at that element, not at the array.
std::expected<std::vector<std::string>, JsonError> read_string_list(const Value& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v.items()) {
    auto s = read_string(item);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

std::expected<std::map<std::string, std::string>, JsonError> read_string_map(const Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto s = read_string(v[i]);
    if (!s) return std::unexpected(std::move(s.error()));
    out.emplace(v.key(i), std::move(*s));
  }
  return out;
}

// A value of the wrong shape is recorded as the first failure, not thrown, so the caller can still
// run its list of fields and learn of it from finish(). The reader keeps a reference to `v`, which
// must outlive it.
RecordReader::RecordReader(const Value& v, std::string_view expected, std::size_t field_count,
                           Positional positional)
    : value_(v), expected_(expected), field_count_(field_count), positional_(positional) {
  if (v.is_object()) return;
  if (v.is_array() && positional != Positional::refused) {
    array_ = true;
    return;
  }
  fail(invalid_type(v, expected_));
}

// Must come before the field call for `key`, because next() looks only at the aliases registered
// so far. Array elements are taken by place, so aliases have no effect there.
RecordReader& RecordReader::alias(std::string_view key, std::string_view older) {
  aliases_.emplace_back(std::string(key), std::string(older));
  return *this;
}

void RecordReader::fail(JsonError e) {
  if (!error_) error_ = std::move(e);
}

const Value* RecordReader::next(std::string_view key, bool required) {
  // The flag is read and cleared before any return and ahead of `required` in the expression.
  // Otherwise a mark set by required() could stay behind and make a later optional field required.
  required = std::exchange(required_next_, false) || required;
  if (error_) return nullptr;
  if (array_) {
    // Counts the call even when the array has run out; finish() compares this count with the
    // array's size.
    const std::size_t i = index_++;
    if (i < value_.size()) return &value_[i];
    // With `exact`, a short array fails even for an optional field: with field_count 3 and two
    // elements, the third call has i = 2 and reports "invalid length 2". With trailing_defaults an
    // optional field returns nullptr here and its target keeps its default.
    if (required || positional_ == Positional::exact) {
      const std::size_t n = field_count_;
      fail(error_at(value_, fmt::format("invalid length {}, expected {} with {} element{}",
                                        value_.size(), expected_, n, n == 1 ? "" : "s")));
    }
    return nullptr;
  }
  const Value* found = value_.find(key);
  // Looks at the older names even when `key` itself was found, so that giving both is noticed. Two
  // older names of one key clash in the same way, since the first one sets `found`.
  for (const auto& [k, older] : aliases_) {
    if (k != key) continue;
    if (const Value* o = value_.find(older)) {
      if (found != nullptr) {
        fail(error_at(*o, fmt::format("duplicate field `{}`", key)));
        return nullptr;
      }
      found = o;
    }
  }
  if (found == nullptr && required) {
    // An absent member has no position of its own, so the error points at the end of the object.
    const Position end = value_.end_position();
    fail({fmt::format("missing field `{}`", key), end.line, end.column});
  }
  return found;
}

// The target is assigned only after a successful read, so an absent key or a failed read leaves it
// untouched. The template is defined in this source file and serves the field overloads below; the
// header's own field template goes through custom().
template <class T, class F>
void RecordReader::read_into(std::string_view key, T& out, F read) {
  const Value* v = next(key, false);
  if (v == nullptr) return;
  auto r = read(*v);
  if (!r) {
    fail(std::move(r.error()));
    return;
  }
  out = std::move(*r);
}

// The type of the target picks the reader. These readers do not accept null, so a null for a plain
// target fails as an invalid type.
void RecordReader::field(std::string_view key, bool& out) { read_into(key, out, read_bool); }
void RecordReader::field(std::string_view key, std::uint32_t& out) { read_into(key, out, read_u32); }
void RecordReader::field(std::string_view key, std::uint64_t& out) { read_into(key, out, read_u64); }
void RecordReader::field(std::string_view key, std::int64_t& out) { read_into(key, out, read_i64); }
void RecordReader::field(std::string_view key, std::string& out) { read_into(key, out, read_string); }
void RecordReader::field(std::string_view key, std::filesystem::path& out) {
  read_into(key, out, read_path);
}
void RecordReader::field(std::string_view key, std::vector<std::string>& out) {
  read_into(key, out, read_string_list);
}
void RecordReader::field(std::string_view key, std::map<std::string, std::string>& out) {
  read_into(key, out, read_string_map);
}

namespace {

// Null succeeds with an empty optional, which read_into then stores over any default the target
// had. An absent key never gets here and keeps that default.
template <class T>
std::expected<std::optional<T>, JsonError> nullable(
    const Value& v, std::expected<T, JsonError> (*read)(const Value&)) {
  if (v.is_null()) return std::optional<T>();
  auto r = read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

}  // namespace

// The lambda binds the plain reader to nullable(), giving read_into the one-argument callable it
// expects.
void RecordReader::field(std::string_view key, std::optional<std::string>& out) {
  read_into(key, out, [](const Value& v) { return nullable(v, read_string); });
}
void RecordReader::field(std::string_view key, std::optional<std::uint64_t>& out) {
  read_into(key, out, [](const Value& v) { return nullable(v, read_u64); });
}
void RecordReader::field(std::string_view key, std::optional<std::int64_t>& out) {
  read_into(key, out, [](const Value& v) { return nullable(v, read_i64); });
}
void RecordReader::field(std::string_view key, std::optional<std::filesystem::path>& out) {
  read_into(key, out, [](const Value& v) { return nullable(v, read_path); });
}

// Here `read` stores the result itself and only reports failure. A call made through required()
// arrives with `required` false, and next() picks up the mark from required_next_.
void RecordReader::custom(std::string_view key, const Custom& read, bool required) {
  const Value* v = next(key, required);
  if (v == nullptr) return;
  if (auto r = read(*v); !r) fail(std::move(r.error()));
}

// Call it after the last field, since the length check needs the final index_: three field calls
// leave it at 3, so an array of four fails. An earlier failure takes precedence over that check.
// The error is moved out, so take the result once.
std::expected<void, JsonError> RecordReader::finish() {
  if (!error_ && array_ && value_.size() > index_) {
    fail(error_at(value_, fmt::format("invalid length {}, expected fewer elements in array",
                                      value_.size())));
  }
  if (error_) return std::unexpected(std::move(*error_));
  return {};
}

}  // namespace orvane::platform::json
