/*
 * Builds JSON text piece by piece in one string. Keys, values and opening brackets first pass
 * through separate(), which decides on a comma from the stack of open containers and the flag set
 * by key(). Callers must pair each begin with its end and follow each key with one value, as
 * nothing here checks it.
 */
#include "kiv-core/json/compact_writer.hpp"

#include <fmt/format.h>

#include "kiv-core/json/format.hpp"
#include "platform/json/key_order.hpp"
#include "platform/json/serialize.hpp"
#include "platform/json/value.hpp"

namespace kiv {

namespace json = orvane::platform::json;

CompactWriter::CompactWriter() {
  out_.reserve(128);
}

// A value right after its key takes no comma. For {"a":1,"b":2}, key("a") clears the first-entry
// flag, 1 uses up after_key_, and key("b") writes the comma.
void CompactWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void CompactWriter::begin_object() {
  separate();
  out_ += '{';
  first_.push_back(true);
}

void CompactWriter::end_object() {
  // Popping uncovers the parent's flag, already cleared when this object began, so the next
  // sibling gets a comma.
  out_ += '}';
  first_.pop_back();
}

void CompactWriter::begin_array() {
  separate();
  out_ += '[';
  first_.push_back(true);
}

void CompactWriter::end_array() {
  out_ += ']';
  first_.pop_back();
}

void CompactWriter::key(std::string_view k) {
  separate();
  json::append_quoted(out_, k);
  out_ += ':';
  after_key_ = true;
}

void CompactWriter::string(std::string_view s) {
  separate();
  json::append_quoted(out_, s);
}

void CompactWriter::unsigned_number(std::uint64_t n) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", n);
}

void CompactWriter::null() {
  separate();
  out_ += "null";
}

void CompactWriter::raw(std::string_view text) {
  separate();
  out_ += text;
}

void CompactWriter::sorted_value(const json::Value& v) {
  value(json::in_key_order(v));
}

void CompactWriter::value(const json::Value& v) {
  if (v.is_object()) {
    begin_object();
    for (std::size_t i = 0; i < v.size(); ++i) {
      key(v.key(i));
      value(v[i]);
    }
    end_object();
  } else if (v.is_array()) {
    begin_array();
    for (const auto& item : v.items()) value(item);
    end_array();
  } else {
    raw(json::to_compact(v));
  }
}

std::string to_json_text(const CompactWriter& w) {
  return format_json_text(w.text());
}

std::string to_json_text(const json::Value& v) {
  CompactWriter w;
  w.sorted_value(v);
  return to_json_text(w);
}

}  // namespace kiv
