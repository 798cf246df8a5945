#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.hpp"

namespace orvane::platform::json {

// The members of one JSON object with each value kept as its exact JSON text, to be read later
// and only when needed. Keys are decoded. Texts that lie inside an attached document are kept
// as places in it (the document is shared, not copied); others go to one buffer of its own.
class RawMembers {
 public:
  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  std::string_view key(std::size_t i) const { return view(spans_[i].key, spans_[i].key_len); }
  std::string_view raw(std::size_t i) const { return view(spans_[i].raw, spans_[i].raw_len); }
  // The raw value of a member, or none.
  std::optional<std::string_view> find(std::string_view key) const;

  // Texts given to set() that point into this document are kept as places in it.
  void attach(std::shared_ptr<const std::string> document);
  // Adds a member; a key already present keeps its place and takes the new value.
  void set(std::string_view key, std::string_view raw);
  void shrink_to_fit();
  // Drops the members and keeps the room they took, for reading the next object.
  void clear() {
    spans_.clear();
    buffer_.clear();
  }

  friend bool operator==(const RawMembers& a, const RawMembers& b);

 private:
  // Lengths with the top bit set are places in the document.
  static constexpr std::uint32_t kInDocument = 0x80000000u;
  struct Span {
    std::uint32_t key, key_len, raw, raw_len;
  };
  std::string_view view(std::uint32_t at, std::uint32_t len) const {
    if ((len & kInDocument) != 0)
      return std::string_view(*document_).substr(at, len & ~kInDocument);
    return std::string_view(buffer_).substr(at, len);
  }
  // Where the text is kept: (offset, length with the document bit).
  std::pair<std::uint32_t, std::uint32_t> keep(std::string_view s);

  std::shared_ptr<const std::string> document_;
  std::string buffer_;
  std::vector<Span> spans_;
};

// A strict JSON reader that walks a text once without building a tree: the caller steps through
// objects and arrays, reads the scalars it wants, and skips (or keeps as raw text) the rest. The
// grammar is the one of json::parse: strings must be valid UTF-8, nesting deeper than 128 arrays
// and objects is refused, and the first fault ends the reading with its line and column. Work
// whose waiter has given up on it (sync::work_stopped) ends early with "the work was given up".
//
// A cursor can also read a text that is never held whole (a file of any length): it takes the
// text from a source piece by piece, into a window that drops what the walk has passed. A text it
// has to keep at once (a raw value, a decoded string or key) must then fit in the window's most
// bytes, and views it gives (raw_value) last until the next call; plain_key() is always empty.
class Cursor {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  // Puts up to `room` bytes at `into`: how many, 0 at the end of the text, or the failure's text.
  using Source =
      std::function<std::expected<std::size_t, std::string>(char* into, std::size_t room)>;

  explicit Cursor(std::string_view text);
  Cursor(Source source, std::size_t max_window);

  // What the next value is, white space skipped; an error when no value can start here.
  std::expected<Kind, JsonError> peek();

  // Objects: begin_object() takes "{"; next_key() gives false at "}", else reads the key and
  // its ":" (and the "," before it).
  std::expected<void, JsonError> begin_object();
  std::expected<bool, JsonError> next_key(std::string& key);
  // Arrays: begin_array() takes "["; next_element() gives false at "]", else takes the ",".
  std::expected<void, JsonError> begin_array();
  std::expected<bool, JsonError> next_element();

  std::expected<std::string, JsonError> read_string();
  // The same into `out`, whose room is kept from one string to the next.
  std::expected<void, JsonError> read_string(std::string& out);
  // The next string decoded over its own literal in `text`, the buffer this cursor reads (a
  // decoded string is never longer than its literal): a large string is read without a second
  // copy. The view points into `text` from where the literal began; the bytes after it up to the
  // literal's end are left as they were, and the reading goes on after the literal.
  std::expected<std::string_view, JsonError> read_string_in_place(std::string& text);
  std::expected<bool, JsonError> read_bool();
  void read_null();  // after peek() said null
  // The exact text of the next value, checked.
  std::expected<std::string_view, JsonError> raw_value();
  // The members of the next value, which must be an object ("expected" names it in the error).
  std::expected<void, JsonError> read_members(RawMembers& out, std::string_view expected);

  // A non-negative integer up to 2^64-1; none for another number (negative, fraction,
  // exponent, too large). The number is consumed either way.
  std::expected<std::optional<std::uint64_t>, JsonError> read_unsigned();

  // Only white space may follow.
  std::expected<void, JsonError> finish();

  // "invalid type: integer `5`, expected a map" for the next value, at its position; the value
  // is not consumed.
  JsonError invalid_type(std::string_view expected);
  JsonError error_here(std::string message) const;
  JsonError error_at(std::size_t offset, std::string message) const;
  // From the start of the text, read from a source or not.
  std::size_t offset() const { return base_ + p_; }
  // The text of the key next_key() read last, as it stands in the document, when it holds no
  // escapes (and so equals its decoded form); else empty.
  std::string_view plain_key() const { return plain_key_; }

 private:
  void skip_ws();
  std::expected<void, JsonError> skip_value(std::uint32_t depth);
  // Decodes a literal: appended to `out`, or written over the text from `in_place` on (counted
  // in in_place_size_), or skipped when both are null.
  std::expected<void, JsonError> scan_string(std::string* out, char* in_place = nullptr);
  std::expected<void, JsonError> scan_number();
  std::expected<void, JsonError> literal(std::string_view word);
  std::expected<void, JsonError> after_member_or_element(char close);
  // Whether `need` bytes stand from the reading position on, after taking more from the source.
  bool have(std::size_t need) { return p_ + need <= t_.size() || fill(need); }
  bool fill(std::size_t need);
  bool streaming() const { return static_cast<bool>(source_); }

  std::string_view t_;
  std::size_t p_ = 0;
  // The source's window: t_ views window_, whose first byte is the text's byte base_; bytes from
  // keep_ on stay while a text that begins there is read.
  Source source_;
  std::string window_;
  std::size_t max_window_ = 0;
  std::size_t base_ = 0;
  std::size_t keep_ = std::string_view::npos;
  bool at_end_ = true;
  std::string source_error_;
  // Where the dropped text ended, for the lines and columns of errors.
  std::uint32_t dropped_lines_ = 0;
  std::size_t dropped_column_ = 0;
  std::string_view plain_key_;
  std::size_t in_place_size_ = 0;
  std::size_t steps_ = 0;  // members and elements, for the look at the work's stop
  // Open containers of the caller's walk, for the depth limit and the comma rule.
  std::vector<bool> first_;
};

}  // namespace orvane::platform::json
