/*
 * Converts between RFC 3339 text and UtcTime. Parsing walks a cursor once through the text from
 * left to right, checks the date and clock ranges after the last character, and subtracts the
 * written offset to reach UTC. Formatting runs through one shared helper, and the two public
 * formatters differ just in the zone text they pass to it. Day counts and calendar dates come from
 * the utc_time functions, so both directions use the same calendar.
 */
#include "platform/time/rfc3339.hpp"

#include <fmt/format.h>

namespace orvane::platform::time {

namespace {

// Holds a view, so the text must outlive the cursor. At the end peek() gives '\0', which matches
// none of the characters the parser looks for, so callers can test without a bounds check.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  // On failure the cursor stays on the character that was not a digit, which lets the caller tell
  // the cause with at_end(): for four digits "20" stops at the end, "20x6" stops on the 'x'.
  bool digits(std::size_t n, unsigned& out) {
    out = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (at_end() || s_[i_] < '0' || s_[i_] > '9') return false;
      out = out * 10 + static_cast<unsigned>(s_[i_++] - '0');
    }
    return true;
  }
  bool expect(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Has no bounds check, so call it after peek() has shown a real character.
  void skip() { ++i_; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

std::string format_with(UtcTime t, std::string_view zone) {
  const CivilDate d = utc_date(t);
  std::int64_t sod = t.seconds % 86400;
  // The remainder takes the sign of the dividend. One second before 1970 gives -1, which becomes
  // 86399, or 23:59:59, and utc_date() moves to the day before to match.
  if (sod < 0) sod += 86400;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", d.year, d.month, d.day,
                                sod / 3600, (sod / 60) % 60, sod % 60);
  if (t.nanos != 0) {
    // Tries the coarsest unit first: 125,000,000 ns is written ".125", while 1,500 ns is not a
    // whole number of microseconds and needs ".000001500".
    if (t.nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", t.nanos / 1'000'000);
    } else if (t.nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", t.nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", t.nanos);
    }
  }
  out += zone;
  return out;
}

}  // namespace

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view s) {
  const std::unexpected<std::string> invalid("input contains invalid characters");
  const std::unexpected<std::string> short_input("premature end of input");
  const std::unexpected<std::string> out_of_range("input is out of range");
  Cursor c(s);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  auto field = [&](std::size_t n, unsigned& out) { return c.digits(n, out); };
  if (!field(4, year)) return c.at_end() ? short_input : invalid;
  if (!c.expect('-')) return c.at_end() ? short_input : invalid;
  if (!field(2, month)) return c.at_end() ? short_input : invalid;
  if (!c.expect('-')) return c.at_end() ? short_input : invalid;
  if (!field(2, day)) return c.at_end() ? short_input : invalid;
  const char sep = c.peek();
  if (sep != 'T' && sep != 't' && sep != ' ') return c.at_end() ? short_input : invalid;
  c.skip();
  if (!field(2, hour)) return c.at_end() ? short_input : invalid;
  if (!c.expect(':')) return c.at_end() ? short_input : invalid;
  if (!field(2, minute)) return c.at_end() ? short_input : invalid;
  if (!c.expect(':')) return c.at_end() ? short_input : invalid;
  if (!field(2, second)) return c.at_end() ? short_input : invalid;
  std::uint32_t nanos = 0;
  if (c.peek() == '.') {
    c.skip();
    std::size_t n = 0;
    while (c.peek() >= '0' && c.peek() <= '9') {
      // Digits past the ninth are consumed but dropped, so the value is cut, not rounded, and
      // nanos stays within 999,999,999.
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
      ++n;
      c.skip();
    }
    if (n == 0) return c.at_end() ? short_input : invalid;
    // Scales a short fraction up to nanoseconds: ".5" has one digit, so 5 is multiplied by ten
    // eight times and becomes 500,000,000.
    for (std::size_t k = n; k < 9; ++k) nanos *= 10;
  }
  std::int64_t offset = 0;
  const char z = c.peek();
  if (z == 'Z' || z == 'z') {
    c.skip();
  } else if (z == '+' || z == '-') {
    c.skip();
    unsigned oh = 0, om = 0;
    if (!field(2, oh)) return c.at_end() ? short_input : invalid;
    if (!c.expect(':')) return c.at_end() ? short_input : invalid;
    if (!field(2, om)) return c.at_end() ? short_input : invalid;
    if (oh > 23 || om > 59) return out_of_range;
    // The offset is how far local time is ahead of UTC, hence the subtraction below: 12:00 at
    // "+02:00" gives 7200 seconds and becomes 10:00 UTC.
    offset = (static_cast<std::int64_t>(oh) * 3600 + om * 60) * (z == '-' ? -1 : 1);
  } else {
    return c.at_end() ? short_input : invalid;
  }
  if (!c.at_end()) return std::unexpected<std::string>("trailing input");
  const CivilDate date{static_cast<int>(year), month, day};
  // A leap second (:60) reads as the first second of the next minute.
  if (!is_valid_date(date) || hour > 23 || minute > 59 || second > 60) return out_of_range;
  const std::int64_t secs = days_from_civil(date) * 86400 + hour * 3600 + minute * 60 +
                            static_cast<std::int64_t>(second) - offset;
  return UtcTime{secs, nanos};
}

std::string format_rfc3339_z(UtcTime t) { return format_with(t, "Z"); }

std::string format_rfc3339_offset(UtcTime t) { return format_with(t, "+00:00"); }

}  // namespace orvane::platform::time
