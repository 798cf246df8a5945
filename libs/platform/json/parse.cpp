#include "platform/json/parse.hpp"

#include "platform/sync/work_stop.hpp"

#include <iterator>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvane::platform::json {

namespace {

constexpr std::size_t kMaxDepth = 128;
// How many values are built between two looks at the work's stop.
constexpr std::size_t kStopCheckEvery = 4096;
// Above this many members, duplicate keys are found through a hash set instead of a scan.
constexpr std::size_t kScanLimit = 16;

// An iterator over the text that publishes how far the lexer has read, so that every SAX event
// can be given the position of the token it reports.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* p, const char** live) : p_(p), live_(live) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    *live_ = ++p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_;
  const char** live_;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Builder(std::string_view text, const char** live, ParseOptions options)
      : text_(text), live_(live), options_(options) {}

  bool null() override { return scalar(Value(nullptr), false); }
  bool boolean(bool v) override { return scalar(Value(v), false); }
  bool number_integer(number_integer_t v) override {
    return scalar(Value(static_cast<long long>(v)), true);
  }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar(Value(static_cast<unsigned long long>(v)), true);
  }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Value(v), true); }
  bool string(string_t& v) override { return scalar(Value(std::move(v)), false); }
  bool binary(binary_t&) override { return fail("binary values are not JSON", here()); }

  bool start_object(std::size_t) override { return open(Value::object()); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (!count()) return false;
    if (options_.keep_duplicate_keys) {
      pending_key_ = std::move(k);
      return true;
    }
    Frame& f = stack_.back();
    const Value& obj = *f.value;
    bool dup = false;
    if (obj.size() < kScanLimit) {
      dup = obj.find(k) != nullptr;
    } else {
      if (f.keys.empty()) {
        for (std::size_t i = 0; i < obj.size(); ++i) f.keys.insert(obj.key(i));
      }
      dup = !f.keys.insert(k).second;
    }
    if (dup) return fail(fmt::format("duplicate field `{}`", k), here());
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (!error_.message.empty()) return false;
    // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while
    // parsing value - invalid literal; last read: 'tru,'": keep the reason, not the echo of the
    // text (which may hold a secret), and give our own position.
    std::string_view what = ex.what();
    if (auto p = what.find("] "); p != std::string_view::npos) what.remove_prefix(p + 2);
    if (what.starts_with("parse error")) {
      if (auto p = what.find(": "); p != std::string_view::npos) what.remove_prefix(p + 2);
    }
    if (auto p = what.find("; last read"); p != std::string_view::npos) {
      const auto rest = what.substr(p);
      const auto expected = rest.find("; expected");
      std::string msg(what.substr(0, p));
      if (expected != std::string_view::npos) msg += rest.substr(expected);
      return fail(std::move(msg), here());
    }
    return fail(std::string(what), here());
  }

  std::expected<Value, JsonError> finish(bool ok) {
    if (!ok || !error_.message.empty()) {
      if (error_.message.empty()) error_ = {"invalid JSON", here().line, here().column};
      return std::unexpected(std::move(error_));
    }
    return std::move(root_);
  }

 private:
  struct Frame {
    Value* value;
    std::unordered_set<std::string> keys;
  };

  // Position of the byte at `index`, counting lines incrementally (events come in text order).
  Position position_of(std::size_t index) {
    if (index >= text_.size()) index = text_.empty() ? 0 : text_.size() - 1;
    if (index < scanned_) {
      // Rare: a position before the last one; count again from the start.
      scanned_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    for (; scanned_ < index; ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return {line_, static_cast<std::uint32_t>(index - line_start_ + 1)};
  }

  std::size_t consumed() const { return static_cast<std::size_t>(*live_ - text_.data()); }

  // The last byte read so far.
  Position here() {
    const std::size_t n = consumed();
    return position_of(n == 0 ? 0 : n - 1);
  }

  // The lexer reads one byte past a number; step back to the number's last byte.
  Position number_end() {
    std::size_t i = consumed();
    if (i == 0) return position_of(0);
    --i;
    while (i > 0 && !is_number_char(text_[i])) --i;
    return position_of(i);
  }

  bool fail(std::string message, Position p) {
    if (error_.message.empty()) error_ = {std::move(message), p.line, p.column};
    return false;
  }

  // Counts one value against the budget; false once the parse is to end.
  bool count() {
    if (++values_ > options_.max_values) {
      const bool first = error_.message.empty();
      fail(fmt::format("the document holds more than the {} values allowed", options_.max_values),
           here());
      if (first) error_.too_many_values = true;
      return false;
    }
    if (values_ % kStopCheckEvery == 0 && sync::work_stopped())
      return fail("the work was given up", here());
    return true;
  }

  Value* attach(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *stack_.back().value;
    if (parent.is_object()) return &parent.set(std::move(pending_key_), std::move(v));
    return &parent.push(std::move(v));
  }

  bool scalar(Value v, bool number) {
    if (!count()) return false;
    v.set_position(number ? number_end() : here());
    attach(std::move(v));
    return true;
  }

  bool open(Value v) {
    if (!count()) return false;
    const Position p = here();
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded", p);
    v.set_position(p);
    Value* placed = attach(std::move(v));
    stack_.push_back(Frame{placed, {}});
    return true;
  }

  bool close() {
    stack_.back().value->set_end_position(here());
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  const char** live_;
  ParseOptions options_;
  Value root_;
  std::vector<Frame> stack_;
  std::string pending_key_;
  JsonError error_;
  std::size_t values_ = 0;
  std::size_t scanned_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

}  // namespace

std::expected<Value, JsonError> parse(std::string_view text) { return parse(text, {}); }

std::expected<Value, JsonError> parse(std::string_view text, ParseOptions options) {
  const char* live = text.data();
  Builder builder(text, &live, options);
  TrackingIterator first(text.data(), &live);
  TrackingIterator last(text.data() + text.size(), &live);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return std::unexpected(JsonError{e.what(), 0, 0});
  }
  return builder.finish(ok);
}

}  // namespace orvane::platform::json
