#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform::json {

// Where a value stands in the text it was read from: 1-based line and column of its last
// character (of the opening bracket for arrays and objects). Zero for built values.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// A JSON document node. Integers keep their JSON form: `integer` is a negative whole number,
// `unsigned_integer` a non-negative one, `floating` anything written with a fraction or exponent
// (so 5.0 is not an integer). Objects keep their members in order; a parsed object never holds
// a key twice, unless it was parsed with `keep_duplicate_keys`.
class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::boolean) { scalar_.b = b; }
  Value(int v) : Value(static_cast<long long>(v)) {}
  Value(long v) : Value(static_cast<long long>(v)) {}
  Value(long long v);
  Value(unsigned v) : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long long v) : kind_(Kind::unsigned_integer) { scalar_.u = v; }
  Value(double v) : kind_(Kind::floating) { scalar_.d = v; }
  Value(std::string s) : kind_(Kind::string), text_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::string), text_(s) {}
  Value(const char* s) : kind_(Kind::string), text_(s) {}

  static Value array();
  static Value object();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_bool() const { return kind_ == Kind::boolean; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }
  bool is_number() const {
    return kind_ == Kind::integer || kind_ == Kind::unsigned_integer || kind_ == Kind::floating;
  }

  bool as_bool() const { return scalar_.b; }
  std::int64_t as_int() const { return scalar_.i; }
  std::uint64_t as_uint() const { return scalar_.u; }
  double as_double() const { return scalar_.d; }
  const std::string& as_string() const { return text_; }

  // Arrays and objects: items_ holds the elements or the member values; keys_ the member names.
  std::size_t size() const { return items_.size(); }
  const Value& operator[](std::size_t i) const { return items_[i]; }
  const std::vector<Value>& items() const { return items_; }
  const std::string& key(std::size_t i) const { return keys_[i]; }
  // The member with this key, or nullptr.
  const Value* find(std::string_view key) const;

  Value& push(Value v);
  // Appends a member; the caller keeps keys unique.
  Value& set(std::string key, Value v);

  Position position() const { return pos_; }
  Position end_position() const { return end_; }
  void set_position(Position p) { pos_ = p; }
  void set_end_position(Position p) { end_ = p; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::null;
  Position pos_, end_;
  union {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double d;
  } scalar_{};
  std::string text_;
  std::vector<Value> items_;
  std::vector<std::string> keys_;
};

}  // namespace orvane::platform::json
