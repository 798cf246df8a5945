#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::platform::log {

// The value of a record field. It refers to the caller's data, which outlives the call that
// emits the record, so building fields costs no allocation.
class FieldValue {
 public:
  enum class Kind : std::uint8_t { text, signed_integer, unsigned_integer, floating, boolean };

  FieldValue(std::string_view v) : kind_(Kind::text), text_(v) {}
  FieldValue(const std::string& v) : kind_(Kind::text), text_(v) {}
  FieldValue(const char* v) : kind_(Kind::text), text_(v) {}
  FieldValue(bool v) : kind_(Kind::boolean) { b_ = v; }
  FieldValue(int v) : FieldValue(static_cast<long long>(v)) {}
  FieldValue(long v) : FieldValue(static_cast<long long>(v)) {}
  FieldValue(long long v) : kind_(Kind::signed_integer) { i_ = v; }
  FieldValue(unsigned v) : FieldValue(static_cast<unsigned long long>(v)) {}
  FieldValue(unsigned long v) : FieldValue(static_cast<unsigned long long>(v)) {}
  FieldValue(unsigned long long v) : kind_(Kind::unsigned_integer) { u_ = v; }
  FieldValue(double v) : kind_(Kind::floating) { d_ = v; }

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  long long as_signed() const { return i_; }
  unsigned long long as_unsigned() const { return u_; }
  double as_double() const { return d_; }
  bool as_bool() const { return b_; }

  // The value as text: numbers in decimal, booleans as true/false, text as it is.
  std::string to_string() const;

 private:
  Kind kind_;
  std::string_view text_;
  union {
    long long i_;
    unsigned long long u_;
    double d_;
    bool b_;
  };
};

struct Field {
  std::string_view name;
  FieldValue value;
};

}  // namespace orvane::platform::log
