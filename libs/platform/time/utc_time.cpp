/*
 * Reads the system clock and converts between seconds, day counts and calendar dates. The two
 * conversions between days and dates are inverses that count years from March, which puts the leap
 * day at the end of the year. Times before 1970 are rounded down, not toward zero, so that
 * nanoseconds and the time of day stay non-negative.
 */
#include "platform/time/utc_time.hpp"

#include <chrono>

#include <fmt/format.h>

namespace orvane::platform::time {

UtcTime now_utc() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::int64_t s = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  // Division cuts toward zero, so a clock before 1970 leaves a negative remainder: -1 ns becomes
  // second -1 with 999,999,999 ns.
  if (rem < 0) {
    rem += 1'000'000'000;
    --s;
  }
  return {s, static_cast<std::uint32_t>(rem)};
}

// Howard Hinnant's civil-date algorithms (public domain formulas), on 400-year eras.
std::int64_t days_from_civil(CivilDate d) {
  // January and February count as the last months of the year before.
  const std::int64_t y = static_cast<std::int64_t>(d.year) - (d.month <= 2 ? 1 : 0);
  // The shift by 399 makes the division round down for negative years: year -1 falls in era -1 as
  // its year 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = d.month;
  // Months run from March as 0 to February as 11, and the fraction gives the days before the
  // month: April is 1, so (153 + 2) / 5 = 31.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, which therefore
  // comes out as 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last day of an era, 146096, gives 145999 /
  // 365 = 399 and does not spill into a year 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(y + (m <= 2 ? 1 : 0)), m, d};
}

CivilDate utc_date(UtcTime t) {
  std::int64_t days = t.seconds / 86400;
  // Rounds down, so second -1 belongs to day -1, 1969-12-31.
  if (t.seconds % 86400 < 0) --days;
  return civil_from_days(days);
}

bool is_valid_date(CivilDate d) {
  // The month must be checked first because it indexes the table below.
  if (d.month < 1 || d.month > 12 || d.day < 1) return false;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  const unsigned max = d.month == 2 && leap ? 29 : kDays[d.month - 1];
  return d.day <= max;
}

std::string format_date(CivilDate d) {
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::optional<CivilDate> parse_date(std::string_view s) {
  // The length check comes first, which keeps the fixed positions read here and in the lambda
  // inside the text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t n, unsigned& out) {
    out = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
  };
  unsigned y = 0, m = 0, d = 0;
  if (!digits(0, 4, y) || !digits(5, 2, m) || !digits(8, 2, d)) return std::nullopt;
  const CivilDate date{static_cast<int>(y), m, d};
  if (!is_valid_date(date)) return std::nullopt;
  return date;
}

}  // namespace orvane::platform::time
