/*
 * Turns a field value into text by its kind, which tells which union member was set and may be
 * read.
 */
#include "platform/log/field.hpp"

#include <fmt/format.h>

namespace orvane::platform::log {

std::string FieldValue::to_string() const {
  switch (kind_) {
    case Kind::text: return std::string(text_);
    case Kind::signed_integer: return fmt::format("{}", i_);
    case Kind::unsigned_integer: return fmt::format("{}", u_);
    case Kind::floating: return fmt::format("{}", d_);
    case Kind::boolean: return b_ ? "true" : "false";
  }
  return {};
}

}  // namespace orvane::platform::log
