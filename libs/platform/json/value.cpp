/*
 * Builds, searches and compares the nodes of a JSON tree, and words a JsonError with its position.
 * A node owns its children by value in items_. In an object keys_ runs parallel to it, so objects
 * grow through set() and arrays through push().
 */
#include "platform/json/value.hpp"

#include <fmt/format.h>

#include "platform/json/json_error.hpp"

namespace orvane::platform::json {

std::string JsonError::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// Sorting by sign gives a whole number one kind whatever C++ type it came from, so 5 and 5u
// compare equal and read_u64 accepts both. Zero counts as unsigned.
Value::Value(long long v) {
  if (v >= 0) {
    kind_ = Kind::unsigned_integer;
    scalar_.u = static_cast<std::uint64_t>(v);
  } else {
    kind_ = Kind::integer;
    scalar_.i = v;
  }
}

Value Value::array() {
  Value v;
  v.kind_ = Kind::array;
  return v;
}

Value Value::object() {
  Value v;
  v.kind_ = Kind::object;
  return v;
}

// A linear scan in member order. The pointer leads into items_, so adding a member may invalidate
// it.
const Value* Value::find(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return &items_[i];
  }
  return nullptr;
}

Value& Value::push(Value v) {
  items_.push_back(std::move(v));
  return items_.back();
}

// Both vectors grow together, since key(i) and item i must belong to the same member. The returned
// reference holds only until the next addition.
Value& Value::set(std::string key, Value v) {
  keys_.push_back(std::move(key));
  items_.push_back(std::move(v));
  return items_.back();
}

// Positions are ignored, but member order counts: {"a":1,"b":2} differs from {"b":2,"a":1}. Kinds
// are compared first, so 1 and 1.0 differ and only the union member in use is read.
bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::null: return true;
    case Value::Kind::boolean: return a.scalar_.b == b.scalar_.b;
    case Value::Kind::integer: return a.scalar_.i == b.scalar_.i;
    case Value::Kind::unsigned_integer: return a.scalar_.u == b.scalar_.u;
    case Value::Kind::floating: return a.scalar_.d == b.scalar_.d;
    case Value::Kind::string: return a.text_ == b.text_;
    case Value::Kind::array: return a.items_ == b.items_;
    case Value::Kind::object: return a.keys_ == b.keys_ && a.items_ == b.items_;
  }
  return false;
}

}  // namespace orvane::platform::json
