#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::time {

// A point in UTC with nanosecond precision, wide enough for every RFC 3339 year (0000 to 9999).
struct UtcTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0 to 999,999,999

  auto operator<=>(const UtcTime&) const = default;
};

struct CivilDate {
  int year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to 31

  auto operator<=>(const CivilDate&) const = default;
};

UtcTime now_utc();

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
std::int64_t days_from_civil(CivilDate d);
CivilDate civil_from_days(std::int64_t days);

CivilDate utc_date(UtcTime t);
bool is_valid_date(CivilDate d);

// "YYYY-MM-DD"
std::string format_date(CivilDate d);
// Exactly "YYYY-MM-DD" naming a real calendar day, nothing before or after.
std::optional<CivilDate> parse_date(std::string_view s);

}  // namespace orvane::platform::time
