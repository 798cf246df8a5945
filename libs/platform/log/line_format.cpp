/*
 * Builds the text of one log record: time, level, target, message, then the fields as name=value.
 * format_line() appends to the caller's buffer and adds no newline, which is left to whoever
 * writes the line. Text values go through clipped() before needs_quotes(), so the size limit
 * counts the bytes of the raw value, not of its escaped form.
 */
#include "platform/log/line_format.hpp"

#include <fmt/format.h>

#include "platform/json/serialize.hpp"

namespace orvane::platform::log {

namespace {

// Padded to five characters so that the targets line up.
std::string_view level_label(Level l) {
  switch (l) {
    case Level::error: return "ERROR";
    case Level::warn: return " WARN";
    case Level::info: return " INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return " INFO";
}

std::string_view level_colour(Level l) {
  switch (l) {
    case Level::error: return "\x1b[31m";
    case Level::warn: return "\x1b[33m";
    case Level::info: return "\x1b[32m";
    case Level::debug: return "\x1b[34m";
    case Level::trace: return "\x1b[35m";
  }
  return "";
}

bool needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    // Bytes from 0x80 up do not force quotes, so UTF-8 words stay bare.
    if (c <= 0x20 || c == '"' || c == '=' || c == '\\' || c == 0x7F) return true;
  }
  return false;
}

void append_message(std::string& out, std::string_view m) {
  for (unsigned char c : m) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

// A text value longer than this is cut, at a character boundary, and marked: values can carry
// texts that come from outside (a page, a link, a reply), and one record stays one bounded line.
constexpr std::size_t kMaxTextValue = 4096;

std::string_view clipped(std::string_view t, std::string& storage) {
  if (t.size() <= kMaxTextValue) return t;
  // t[cut] is the first byte left out; while it is a UTF-8 continuation byte the cut moves back.
  // If a three-byte character starts at offset 4095 of a 5000-byte text, the cut goes from 4096 to
  // 4095 and the ending says 905 more bytes.
  std::size_t cut = kMaxTextValue;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  storage = fmt::format("{}\u2026 ({} more bytes)", t.substr(0, cut), t.size() - cut);
  return storage;
}

}  // namespace

void format_line(std::string& out, const Record& r, bool colour) {
  const time::CivilDate d = time::utc_date(r.time);
  // The remainder takes the sign of the seconds, so times before 1970 need a day added: -1 becomes
  // 86399, shown as 23:59:59.
  std::int64_t sod = r.time.seconds % 86400;
  if (sod < 0) sod += 86400;
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z ", d.year,
                 d.month, d.day, sod / 3600, (sod / 60) % 60, sod % 60, r.time.nanos / 1000);
  if (colour) out += level_colour(r.level);
  out += level_label(r.level);
  if (colour) out += "\x1b[0m\x1b[2m";
  out += ' ';
  out += r.target;
  out += ':';
  if (colour) out += "\x1b[0m";
  out += ' ';
  append_message(out, r.message);
  for (const Field& f : r.fields) {
    out += ' ';
    if (colour) out += "\x1b[3m";
    out += f.name;
    if (colour) out += "\x1b[0m";
    out += '=';
    if (f.value.kind() == FieldValue::Kind::text) {
      std::string storage;
      const std::string_view t = clipped(f.value.text(), storage);
      if (needs_quotes(t)) {
        json::append_quoted(out, t);
      } else {
        out += t;
      }
    } else {
      out += f.value.to_string();
    }
  }
}

}  // namespace orvane::platform::log
