/*
 * Reads JSON while keeping what an ordinary tree would lose: repeated keys and the exact source
 * text of values. parse_document keeps the repeats, fold_duplicates merges them, and
 * read_raw_object walks the parsed tree and the source text side by side to cut out each member's
 * value. The parse has to come first, because SpanScanner checks nothing and relies on valid text.
 */
#include "kiv-core/json/document.hpp"

#include <unordered_map>

#include "platform/json/parse.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace json = orvane::platform::json;

std::string_view skip_bom(std::string_view text) {
  return orvane::platform::text::skip_bom(text);
}

std::expected<json::Value, json::JsonError> parse_document(std::string_view text,
                                                           std::size_t max_values) {
  return json::parse(text, {.keep_duplicate_keys = true, .max_values = max_values});
}

json::Value fold_duplicates(const json::Value& v) {
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : v.items()) out.push(fold_duplicates(item));
    // The rebuilt container is a new value, so the source positions have to be carried over by
    // hand.
    out.set_position(v.position());
    out.set_end_position(v.end_position());
    return out;
  }
  if (!v.is_object()) return v;
  // Index of the last occurrence of each key, and the order of first occurrences.
  std::unordered_map<std::string_view, std::size_t> last;
  std::vector<std::size_t> firsts;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto [it, inserted] = last.try_emplace(v.key(i), i);
    if (inserted) {
      firsts.push_back(i);
    } else {
      it->second = i;
    }
  }
  json::Value out = json::Value::object();
  // For {"a":1,"b":2,"a":3}, `firsts` is 0, 1 and `last` maps a to 2, which gives {"a":3,"b":2}.
  // Values that a later repeat replaces are dropped without being folded.
  for (std::size_t i : firsts) out.set(v.key(i), fold_duplicates(v[last[v.key(i)]]));
  out.set_position(v.position());
  out.set_end_position(v.end_position());
  return out;
}

namespace {

// A scanner over text already known to be valid JSON: it only finds where values end.
class SpanScanner {
 public:
  explicit SpanScanner(std::string_view t) : t_(t) {}

  void skip_ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r'))
      ++p_;
  }
  // Must start on the opening quote. A backslash takes the next character with it, so an escaped
  // quote does not end the string.
  void skip_string() {
    ++p_;  // opening quote
    while (p_ < t_.size() && t_[p_] != '"') p_ += t_[p_] == '\\' ? 2 : 1;
    ++p_;  // closing quote
  }
  void skip_value() {
    const char c = t_[p_];
    if (c == '"') {
      skip_string();
    } else if (c == '{' || c == '[') {
      // One counter serves both bracket kinds, since valid JSON nests them properly. Strings are
      // skipped whole: in [1,"]"] the quoted bracket is not counted and the last one brings the
      // depth back to 0.
      std::size_t depth = 0;
      do {
        const char d = t_[p_];
        if (d == '"') {
          skip_string();
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++p_;
      } while (depth > 0);
    } else {
      while (p_ < t_.size() && t_[p_] != ',' && t_[p_] != '}' && t_[p_] != ']' && t_[p_] != ' ' &&
             t_[p_] != '\t' && t_[p_] != '\n' && t_[p_] != '\r')
        ++p_;
    }
  }
  std::size_t pos() const { return p_; }
  char peek() const { return t_[p_]; }
  void advance() { ++p_; }

 private:
  std::string_view t_;
  std::size_t p_ = 0;
};

}  // namespace

std::expected<std::vector<RawMember>, json::JsonError> read_raw_object(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!doc->is_object()) return std::unexpected(json::invalid_type(*doc, "a map"));

  SpanScanner s(text);
  s.skip_ws();
  s.advance();  // '{'
  std::vector<RawMember> members;
  std::unordered_map<std::string, std::size_t> index;
  // The scanner and the tree stay in step only because parse_document keeps repeated keys, so
  // member i of the tree is the i-th one in the text.
  for (std::size_t i = 0; i < doc->size(); ++i) {
    s.skip_ws();
    if (s.peek() == ',') {
      s.advance();
      s.skip_ws();
    }
    s.skip_string();  // the key; its decoded text comes from the parsed document
    s.skip_ws();
    s.advance();  // ':'
    s.skip_ws();
    const std::size_t start = s.pos();
    s.skip_value();
    // The span excludes the whitespace around the value but keeps what is inside: {"a": [1, 2] }
    // yields "[1, 2]".
    std::string raw(text.substr(start, s.pos() - start));
    const std::string& key = doc->key(i);
    if (auto it = index.find(key); it != index.end()) {
      members[it->second].raw = std::move(raw);
    } else {
      index.emplace(key, members.size());
      members.push_back({key, std::move(raw)});
    }
  }
  return members;
}

}  // namespace kiv
