/*
 * Walks JSON text with a single reading position and reports the first fault by line and column.
 * The caller steps through containers with the begin and next calls, while first_ holds one entry
 * per open container for the comma rule and the depth limit; values the caller does not want are
 * checked by a recursive skip. Looking ahead goes through have(), which may call fill() and slide
 * the window, changing t_, p_ and keep_ together, so a place that must outlive it is held as
 * offset() or in keep_. RawMembers stores the raw texts that read_members() collects.
 */
#include "platform/json/cursor.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <tuple>

#include <fmt/format.h>

#include "platform/json/serialize.hpp"
#include "platform/sync/work_stop.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::platform::json {

namespace {

// Bounds the real recursion of skip_value() as well as the containers in first_: with 128 already
// open, the next one is refused.
constexpr std::uint32_t kMaxDepth = 128;
// How many members and elements are stepped over between two looks at the work's stop.
constexpr std::size_t kStopCheckEvery = 4096;
// How much a streaming cursor asks its source for at a time.
constexpr std::size_t kReadBytes = 64 * 1024;
// The bytes a check may look ahead of the reading position: an escaped surrogate pair.
constexpr std::size_t kLookahead = 12;

bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// At most one span can match, because set() replaces the value of a known key instead of adding a
// second span.
std::optional<std::string_view> RawMembers::find(std::string_view key) const {
  for (const Span& s : spans_) {
    if (view(s.key, s.key_len) == key) return view(s.raw, s.raw_len);
  }
  return std::nullopt;
}

// Attach before the first set(): spans already marked as places are resolved through document_, so
// swapping it would make them point into other text.
void RawMembers::attach(std::shared_ptr<const std::string> document) {
  document_ = std::move(document);
}

// Compares addresses to see whether the text lies in the attached document. If it does, 5 bytes at
// offset 10 give {10, 0x80000005}; the same bytes from elsewhere are appended and give {old buffer
// size, 5}. Offsets have 32 bits and the top bit of a length is the mark, hence the size limits.
// An empty text takes the buffer path with length 0.
std::pair<std::uint32_t, std::uint32_t> RawMembers::keep(std::string_view s) {
  if (document_ && !s.empty() && s.data() >= document_->data() &&
      s.data() + s.size() <= document_->data() + document_->size() && s.size() < kInDocument &&
      document_->size() <= 0xFFFFFFFFu) {
    return {static_cast<std::uint32_t>(s.data() - document_->data()),
            static_cast<std::uint32_t>(s.size()) | kInDocument};
  }
  const auto at = static_cast<std::uint32_t>(buffer_.size());
  buffer_.append(s);
  return {at, static_cast<std::uint32_t>(s.size())};
}

void RawMembers::set(std::string_view key, std::string_view raw) {
  for (Span& s : spans_) {
    if (view(s.key, s.key_len) == key) {
      // A replaced value's bytes stay in buffer_, unused, until clear().
      std::tie(s.raw, s.raw_len) = keep(raw);
      return;
    }
  }
  Span s{};
  std::tie(s.key, s.key_len) = keep(key);
  std::tie(s.raw, s.raw_len) = keep(raw);
  spans_.push_back(s);
}

// May move the buffer, so views into it taken earlier must not be used afterwards.
void RawMembers::shrink_to_fit() {
  buffer_.shrink_to_fit();
  spans_.shrink_to_fit();
}

// Member order and exact raw text both count, so `1` and `1.0` differ; whether a text stands in a
// document or in the buffer does not.
bool operator==(const RawMembers& a, const RawMembers& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.key(i) != b.key(i) || a.raw(i) != b.raw(i)) return false;
  }
  return true;
}

// at_end_ stays true and source_ empty, so fill() only compares sizes here. The text is viewed,
// not copied, and must outlive the cursor.
Cursor::Cursor(std::string_view text) : t_(text) {}

// The window is never smaller than one full read, whatever the caller asks for.
Cursor::Cursor(Source source, std::size_t max_window)
    : source_(std::move(source)), max_window_(std::max(max_window, kReadBytes)), at_end_(false) {}

// Makes `need` bytes stand from p_ on, or as many as the source still has. Passed bytes are
// dropped first: with p_ 100 and keep_ 40, 40 bytes go, base_ grows by 40, p_ becomes 60 and keep_
// 0. Views into the window and saved values of p_ are void after a call; offset() is unchanged by
// it.
bool Cursor::fill(std::size_t need) {
  if (at_end_) return p_ + need <= t_.size();
  // What the walk has passed goes, but for a text still being kept.
  const std::size_t from = std::min(p_, keep_);
  if (from > 0) {
    const char* b = window_.data();
    const char* end = b + from;
    const char* line = nullptr;  // just after the last line break
    for (const char* at = b; (at = static_cast<const char*>(std::memchr(
                                  at, '\n', static_cast<std::size_t>(end - at)))) != nullptr;) {
      ++dropped_lines_;
      line = ++at;
    }
    // Bytes since the last dropped line break; without a break in this piece, the unfinished line
    // just grows longer.
    dropped_column_ = line ? static_cast<std::size_t>(end - line) : dropped_column_ + from;
    window_.erase(0, from);
    base_ += from;
    p_ -= from;
    if (keep_ != std::string_view::npos) keep_ -= from;
  }
  // A source may give less than it was asked for, so reading goes on until enough stands, the text
  // ends or the window is full.
  while (window_.size() < p_ + need && !at_end_) {
    const std::size_t held = window_.size();
    if (held >= max_window_) {
      source_error_ = fmt::format("a value of more than {} bytes", max_window_);
      at_end_ = true;
      break;
    }
    const std::size_t room = std::min(kReadBytes, max_window_ - held);
    window_.resize(held + room);
    auto got = source_(window_.data() + held, room);
    window_.resize(held + (got ? std::min(*got, room) : 0));
    // A failure also sets at_end_, so the walk sees an ordinary end of text; source_error_ is what
    // tells the two apart later.
    if (!got) source_error_ = std::move(got.error());
    if (!got || *got == 0) at_end_ = true;
  }
  // Resizing or erasing may have moved the bytes, so t_ must be taken anew before anything reads
  // through it.
  t_ = window_;
  return p_ + need <= t_.size();
}

JsonError Cursor::error_at(std::size_t offset, std::string message) const {
  // A fault of the source (it failed, or a value outgrew the window) is the cause of whatever
  // the walk found wrong after it.
  if (!source_error_.empty()) message = source_error_;
  offset = offset < base_ ? 0 : offset - base_;
  if (offset > t_.size()) offset = t_.size();
  std::uint32_t line = 1 + dropped_lines_;
  std::size_t column = dropped_column_ + offset;
  for (std::size_t i = 0; i < offset; ++i) {
    if (t_[i] == '\n') {
      ++line;
      column = offset - i - 1;
    }
  }
  return {std::move(message), line, static_cast<std::uint32_t>(column + 1)};
}

JsonError Cursor::error_here(std::string message) const {
  return error_at(offset(), std::move(message));
}

// Afterwards either a byte that is not white space stands at p_ or the text has ended, which is
// why callers may test p_ against t_.size() without another have().
void Cursor::skip_ws() {
  while (have(1) && is_ws(t_[p_])) ++p_;
}

// Judges by the first byte alone and consumes only white space: `nul` is reported as null here,
// and the fault is found when the word itself is read.
std::expected<Cursor::Kind, JsonError> Cursor::peek() {
  skip_ws();
  if (p_ >= t_.size()) return std::unexpected(error_here("EOF while parsing a value"));
  switch (t_[p_]) {
    case 'n':
      return Kind::null;
    case 't':
    case 'f':
      return Kind::boolean;
    case '"':
      return Kind::string;
    case '[':
      return Kind::array;
    case '{':
      return Kind::object;
    default:
      if (t_[p_] == '-' || (t_[p_] >= '0' && t_[p_] <= '9')) return Kind::number;
      return std::unexpected(error_here("expected value"));
  }
}

std::expected<void, JsonError> Cursor::literal(std::string_view word) {
  // The result can be ignored: at the end of the text substr() gives a shorter piece, which fails
  // the comparison.
  have(word.size());
  if (t_.substr(p_, word.size()) != word) return std::unexpected(error_here("expected value"));
  p_ += word.size();
  return {};
}

// Consumes the word only when it stands there whole; otherwise the position stays where it was and
// no error is given.
void Cursor::read_null() {
  have(4);
  if (t_.substr(p_, 4) == "null") p_ += 4;
}

// Reads a string starting at its opening quote; decodes it into `out` when given.
std::expected<void, JsonError> Cursor::scan_string(std::string* out, char* in_place) {
  // Expects p_ at the quote, as peek() leaves it. When decoding in place, writing starts at the
  // quote's own byte and so begins one byte behind the reading. It never catches up, since every
  // escape shrinks: `\n` goes from 2 bytes to 1, a surrogate pair from 12 to 4.
  ++p_;  // the quote
  std::size_t n = t_.size();
  // Decoded bytes go to `out`, or over the text behind the reading position (memmove: the two
  // may meet), or nowhere.
  const auto put = [&](const char* from, std::size_t len) {
    if (out != nullptr) {
      out->append(from, len);
      // A streamed text keeps no more than its window at once, decoded or not.
      if (streaming() && out->size() > max_window_ && source_error_.empty())
        source_error_ = fmt::format("a value of more than {} bytes", max_window_);
    } else if (in_place != nullptr) {
      std::memmove(in_place + in_place_size_, from, len);
      in_place_size_ += len;
    }
  };
  while (true) {
    // The plain ASCII stretch.
    std::size_t run = p_;
    while (run < n) {
      const auto c = static_cast<unsigned char>(t_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    put(t_.data() + p_, run - p_);
    p_ = run;
    // Catches a decoded text grown too large in put() as well as a failed source; error_at()
    // replaces the empty message with source_error_.
    if (!source_error_.empty()) return std::unexpected(error_here(""));
    if (p_ >= n) {
      if (!have(1)) return std::unexpected(error_here("EOF while parsing a string"));
      n = t_.size();
      continue;
    }
    // Brings in the rest of a UTF-8 sequence or escape that a read has split, so nothing below
    // needs to call have() and shift p_. Near the end fewer bytes may stand, and the checks below
    // then refuse a cut-off unit.
    if (!have(kLookahead)) have(1);
    n = t_.size();
    const auto c = static_cast<unsigned char>(t_[p_]);
    if (c == '"') {
      ++p_;
      return {};
    }
    if (c < 0x20) {
      return std::unexpected(
          error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      const std::size_t len = text::valid_sequence_length(t_.substr(p_));
      if (len == 0) return std::unexpected(error_here("invalid UTF-8 in a string"));
      put(t_.data() + p_, len);
      p_ += len;
      continue;
    }
    // An escape.
    if (p_ + 1 >= n) return std::unexpected(error_here("EOF while parsing a string"));
    const char e = t_[p_ + 1];
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return std::unexpected(error_at(p_ + 1, "invalid escape"));
    }
    if (plain != 0) {
      put(&plain, 1);
      p_ += 2;
      continue;
    }
    auto read_hex4 = [&](std::size_t at) -> std::optional<char32_t> {
      if (at + 4 > n) return std::nullopt;
      char32_t v = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const int d = hex_digit(t_[at + i]);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<char32_t>(d);
      }
      return v;
    };
    auto cp = read_hex4(p_ + 2);
    if (!cp) return std::unexpected(error_at(p_ + 2, "invalid escape"));
    p_ += 6;
    // A low surrogate is taken only together with the high one before it, so meeting one here
    // means it stands alone.
    if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
      return std::unexpected(error_here("lone trailing surrogate in hex escape"));
    }
    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
      if (t_.substr(p_, 2) != "\\u") {
        return std::unexpected(error_here("lone leading surrogate in hex escape"));
      }
      auto low = read_hex4(p_ + 2);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) {
        return std::unexpected(error_here("lone leading surrogate in hex escape"));
      }
      p_ += 6;
      *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    // This append bypasses put() and its size check, but the next round calls put() even for an
    // empty run, and the limit is applied there.
    if (out != nullptr) {
      text::append_utf8(*out, *cp);
    } else if (in_place != nullptr) {
      std::string encoded;
      text::append_utf8(encoded, *cp);
      put(encoded.data(), encoded.size());
    }
  }
}

// Checks the grammar without computing a value, and leaves p_ just after the number. The start is
// held as offset() because at() may slide the window.
std::expected<void, JsonError> Cursor::scan_number() {
  const std::size_t start = offset();
  // The byte at the reading position, or 0 at the end.
  auto at = [&]() -> char { return have(1) ? t_[p_] : '\0'; };
  auto digits = [&] {
    bool any = false;
    while (at() >= '0' && at() <= '9') {
      ++p_;
      any = true;
    }
    return any;
  };
  if (at() == '-') ++p_;
  // A leading zero must stand alone, so no further digits are taken here; in `01` the `1` is left
  // for the last check, which refuses it.
  if (at() == '0') {
    ++p_;
  } else if (!digits()) {
    return std::unexpected(error_at(start, "invalid number"));
  }
  if (at() == '.') {
    ++p_;
    if (!digits()) return std::unexpected(error_here("invalid number"));
  }
  if (at() == 'e' || at() == 'E') {
    ++p_;
    if (at() == '+' || at() == '-') ++p_;
    if (!digits()) return std::unexpected(error_here("invalid number"));
  }
  if (at() >= '0' && at() <= '9') return std::unexpected(error_here("invalid number"));
  return {};
}

// Steps over one value while checking it fully. `depth` is the number of containers already open
// around it, the caller's included, so skipping cannot go deeper than stepping.
std::expected<void, JsonError> Cursor::skip_value(std::uint32_t depth) {
  auto kind = peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  switch (*kind) {
    case Kind::null:
      return literal("null");
    case Kind::boolean:
      return literal(t_[p_] == 't' ? "true" : "false");
    case Kind::number:
      return scan_number();
    case Kind::string:
      return scan_string(nullptr);
    case Kind::array:
    case Kind::object: {
      if (depth >= kMaxDepth) return std::unexpected(error_here("recursion limit exceeded"));
      const bool object = *kind == Kind::object;
      const char close = object ? '}' : ']';
      ++p_;
      bool first = true;
      while (true) {
        skip_ws();
        if (!have(1)) return std::unexpected(error_here("EOF while parsing a value"));
        // The closing mark is looked for before the comma, so `[]` and `[1]` end here. In `[1,]`
        // the comma is taken first and `]` then meets skip_value(), which refuses it as a value.
        if (t_[p_] == close) {
          ++p_;
          return {};
        }
        if (!first) {
          if (t_[p_] != ',') {
            return std::unexpected(
                error_here(object ? "expected `,` or `}`" : "expected `,` or `]`"));
          }
          ++p_;
          skip_ws();
        }
        first = false;
        if (object) {
          if (p_ >= t_.size() || t_[p_] != '"')
            return std::unexpected(error_here("key must be a string"));
          if (auto s = scan_string(nullptr); !s) return s;
          skip_ws();
          if (p_ >= t_.size() || t_[p_] != ':') return std::unexpected(error_here("expected `:`"));
          ++p_;
        }
        if (auto v = skip_value(depth + 1); !v) return v;
      }
    }
  }
  return {};
}

// Pushes the entry that next_key() needs and pops at `}`; a container left before its end would
// keep its entry and mislead the walk around it.
std::expected<void, JsonError> Cursor::begin_object() {
  auto kind = peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != Kind::object) return std::unexpected(invalid_type("a map"));
  if (first_.size() >= kMaxDepth) return std::unexpected(error_here("recursion limit exceeded"));
  ++p_;
  first_.push_back(true);
  return {};
}

std::expected<void, JsonError> Cursor::begin_array() {
  auto kind = peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != Kind::array) return std::unexpected(invalid_type("a sequence"));
  if (first_.size() >= kMaxDepth) return std::unexpected(error_here("recursion limit exceeded"));
  ++p_;
  first_.push_back(true);
  return {};
}

// Runs before a member or element, not after: it takes the comma that must precede every one but
// the first. A container must be open, since first_.back() is read unchecked.
std::expected<void, JsonError> Cursor::after_member_or_element(char close) {
  skip_ws();
  if (p_ >= t_.size()) return std::unexpected(error_here("EOF while parsing a value"));
  if (!first_.back()) {
    if (t_[p_] != ',') {
      return std::unexpected(
          error_here(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
    }
    ++p_;
    skip_ws();
  }
  first_.back() = false;
  return {};
}

std::expected<bool, JsonError> Cursor::next_key(std::string& key) {
  skip_ws();
  if (p_ < t_.size() && t_[p_] == '}') {
    ++p_;
    first_.pop_back();
    return false;
  }
  if (auto ok = after_member_or_element('}'); !ok) return std::unexpected(std::move(ok.error()));
  // The count runs across all containers of the walk, so many small objects reach the check as
  // surely as one large one.
  if (++steps_ % kStopCheckEvery == 0 && sync::work_stopped())
    return std::unexpected(error_here("the work was given up"));
  if (p_ >= t_.size() || t_[p_] != '"') return std::unexpected(error_here("key must be a string"));
  // scan_string() appends, so the previous key must go first; its room is reused.
  key.clear();
  // An escape makes the decoded key shorter than its literal, so equal lengths mean no escapes.
  // For `"ab"` at offset 10, key_start is 11 and the scan ends at 14: 14 - 11 - 1 = 2, the key's
  // size.
  const std::size_t key_start = offset() + 1;
  if (auto s = scan_string(&key); !s) return std::unexpected(std::move(s.error()));
  // A streamed key may no longer stand in the window.
  plain_key_ = !streaming() && offset() - key_start - 1 == key.size()
                   ? t_.substr(key_start, key.size())
                   : std::string_view();
  skip_ws();
  if (p_ >= t_.size() || t_[p_] != ':') return std::unexpected(error_here("expected `:`"));
  ++p_;
  return true;
}

// Only takes the comma; the caller must then read or skip exactly one value. After a trailing
// comma this still gives true, and the read that follows fails at `]`.
std::expected<bool, JsonError> Cursor::next_element() {
  skip_ws();
  if (p_ < t_.size() && t_[p_] == ']') {
    ++p_;
    first_.pop_back();
    return false;
  }
  if (auto ok = after_member_or_element(']'); !ok) return std::unexpected(std::move(ok.error()));
  if (++steps_ % kStopCheckEvery == 0 && sync::work_stopped())
    return std::unexpected(error_here("the work was given up"));
  return true;
}

std::expected<std::string, JsonError> Cursor::read_string() {
  std::string out;
  if (auto s = read_string(out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

std::expected<void, JsonError> Cursor::read_string(std::string& out) {
  auto kind = peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != Kind::string) return std::unexpected(invalid_type("a string"));
  out.clear();
  return scan_string(&out);
}

std::expected<std::string_view, JsonError> Cursor::read_string_in_place(std::string& text) {
  auto kind = peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != Kind::string) return std::unexpected(invalid_type("a string"));
  // The decoding writes through `text`, so it must be the very buffer t_ views. A streaming cursor
  // views its own window and is refused here.
  if (text.data() != t_.data() || text.size() != t_.size()) {
    return std::unexpected(error_here("the text given is not the one being read"));
  }
  char* at = text.data() + p_;
  in_place_size_ = 0;
  if (auto s = scan_string(nullptr, at); !s) return std::unexpected(std::move(s.error()));
  return std::string_view(at, in_place_size_);
}

std::expected<bool, JsonError> Cursor::read_bool() {
  auto kind = peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != Kind::boolean) return std::unexpected(invalid_type("a boolean"));
  // The first letter picks the word to expect, and literal() then checks the rest of it.
  const bool v = t_[p_] == 't';
  if (auto ok = literal(v ? "true" : "false"); !ok) return std::unexpected(std::move(ok.error()));
  return v;
}

// Sets keep_ so that fill() cannot drop the value's beginning while its end is being sought.
std::expected<std::string_view, JsonError> Cursor::raw_value() {
  skip_ws();
  keep_ = p_;
  auto ok = skip_value(static_cast<std::uint32_t>(first_.size()));
  // Read back from keep_, not from a copy made earlier: a value that began at 1000 may begin at 0
  // once the window has slid. keep_ is then released even on failure, or the window would go on
  // holding the text.
  const std::size_t start = keep_;
  keep_ = std::string_view::npos;
  if (!ok) return std::unexpected(std::move(ok.error()));
  return t_.substr(start, p_ - start);
}

// Adds to `out` without clearing it, and members read before a fault stay there. A repeated key
// keeps its first place with its last value.
std::expected<void, JsonError> Cursor::read_members(RawMembers& out, std::string_view expected) {
  auto kind = peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  // Tested ahead of begin_object(), whose own error would say "a map" instead of the caller's
  // words.
  if (*kind != Kind::object) return std::unexpected(invalid_type(expected));
  if (auto ok = begin_object(); !ok) return ok;
  std::string key;
  while (true) {
    auto more = next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    // The plain key points into the document, so set() can store it as a place when that document
    // is attached; the decoded copy in `key` would go to the buffer.
    const std::string_view k = plain_key_.empty() ? std::string_view(key) : plain_key_;
    auto raw = raw_value();
    if (!raw) return std::unexpected(std::move(raw.error()));
    out.set(k, *raw);
  }
}

std::expected<std::optional<std::uint64_t>, JsonError> Cursor::read_unsigned() {
  auto kind = peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != Kind::number) return std::unexpected(invalid_type("a number"));
  keep_ = p_;
  auto ok = scan_number();
  const std::size_t start = keep_;
  keep_ = std::string_view::npos;
  if (!ok) return std::unexpected(std::move(ok.error()));
  const std::string_view num = t_.substr(start, p_ - start);
  std::uint64_t v = 0;
  // For an unsigned target from_chars takes no minus sign and stops at `.` or `e`, so `-1` fails
  // and `1.5` leaves `end` short of the number's end. 2^64 is out of range. Each of these gives
  // none, not an error.
  const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  if (ec != std::errc() || end != num.data() + num.size()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(v);
}

std::expected<void, JsonError> Cursor::finish() {
  skip_ws();
  if (have(1)) return std::unexpected(error_here("trailing characters"));
  // A failed source looks like the end of the text, so without this check a text cut off after a
  // complete value would pass as whole.
  if (!source_error_.empty()) return std::unexpected(error_here(""));
  return {};
}

JsonError Cursor::invalid_type(std::string_view expected) {
  skip_ws();
  // Taken before have(), which may slide the window and change p_.
  const std::size_t start = offset();
  std::string what = "value";
  // Enough of a streamed text to name the value by.
  if (streaming()) have(256);
  if (p_ < t_.size()) {
    const char c = t_[p_];
    // A second cursor reads the value, so this one stays in front of it. If the probe fails, as on
    // a string whose end is not in the window, the plain word "value" remains.
    Cursor probe(t_.substr(p_));
    if (c == '"') {
      if (auto s = probe.read_string()) {
        what = "string ";
        append_quoted(what, *s);
      }
    } else if (c == '{') {
      what = "map";
    } else if (c == '[') {
      what = "sequence";
    } else if (c == 'n') {
      what = "null";
    } else if (c == 't' || c == 'f') {
      what = fmt::format("boolean `{}`", c == 't');
    } else if (auto raw = probe.raw_value()) {
      // Judged by spelling, not by amount: `1e3` and `1.0` are named floating point.
      const bool fraction = raw->find_first_of(".eE") != std::string_view::npos;
      what = fmt::format("{} `{}`", fraction ? "floating point" : "integer", *raw);
    }
  }
  return error_at(start, fmt::format("invalid type: {}, expected {}", what, expected));
}

}  // namespace orvane::platform::json
