#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform::json {
class Value;
}

namespace kiv {

// Builds compact JSON text; commas are placed by the writer. Serialising the package manager's
// own records cannot fail: every key is text and every value is built here.
class CompactWriter {
 public:
  CompactWriter();

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void string(std::string_view s);
  void unsigned_number(std::uint64_t n);
  void null();
  // A value already written as JSON text, copied unchanged (the formatter re-lays it out).
  void raw(std::string_view json);
  // A free-form value, its objects written with their keys in ascending byte order.
  void sorted_value(const orvane::platform::json::Value& v);
  // A free-form value with its objects' keys in their own order.
  void value(const orvane::platform::json::Value& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// The house format of a written record: its compact text laid out by format_json_text.
std::string to_json_text(const CompactWriter& w);
// A free-form value (objects with their keys in ascending order) in the house format.
std::string to_json_text(const orvane::platform::json::Value& v);

}  // namespace kiv
