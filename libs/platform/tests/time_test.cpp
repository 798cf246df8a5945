/*
 * Checks the conversion between RFC 3339 text and seconds since 1970 plus nanoseconds, in both
 * directions, and then strict calendar dates with their day numbers. The tests are table-driven
 * and share no state.
 */
#include <gtest/gtest.h>

#include "platform/time/rfc3339.hpp"

namespace t = orvane::platform::time;

TEST(Rfc3339, ReadsAnyOffsetIntoUtc) {
  struct Case {
    std::string_view in;
    // The seconds round down, so half a second before 1970 is -1 with 500000000 nanoseconds, not 0
    // with a negative fraction.
    std::int64_t seconds;
    std::uint32_t nanos;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2026-01-31T12:00:00.125Z", 1769860800, 125000000},
      {"2026-01-31T14:00:00.125+02:00", 1769860800, 125000000},
      {"2026-01-31 11:30:00-00:30", 1769860800, 0},
      {"2026-01-31t12:00:00.1234567891z", 1769860800, 123456789},
      {"0001-01-01T00:00:00Z", -62135596800, 0},
      {"1969-12-31T23:59:59.5Z", -1, 500000000},
  };
  for (const auto& c : cases) {
    auto r = t::parse_rfc3339(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error();
    EXPECT_EQ(r->seconds, c.seconds) << c.in;
    EXPECT_EQ(r->nanos, c.nanos) << c.in;
  }
  for (std::string_view bad : {"2026-02-30T00:00:00Z", "2026-01-31T12:00:00", "2026-01-31",
                               "2026-01-31T12:00:00Zjunk", "2026-01-31T24:00:00Z", "x"}) {
    EXPECT_FALSE(t::parse_rfc3339(bad)) << bad;
  }
}

TEST(Rfc3339, WritesTheFewestFractionDigits) {
  struct Case {
    std::uint32_t nanos;
    std::string_view out;
  } cases[] = {
      {0, "2026-01-31T12:00:00Z"},
      {125000000, "2026-01-31T12:00:00.125Z"},
      {100000, "2026-01-31T12:00:00.000100Z"},
      {1, "2026-01-31T12:00:00.000000001Z"},
  };
  // Fractions come in groups of three digits: 100000 ns prints as .000100, not .0001.
  for (const auto& c : cases) {
    EXPECT_EQ(t::format_rfc3339_z({1769860800, c.nanos}), c.out);
  }
  EXPECT_EQ(t::format_rfc3339_offset({1769860800, 5000000}), "2026-01-31T12:00:00.005+00:00");
  EXPECT_EQ(t::format_rfc3339_z({-1, 0}), "1969-12-31T23:59:59Z");
}

TEST(CivilDate, StrictDates) {
  EXPECT_EQ(t::parse_date("2024-02-29"), (t::CivilDate{2024, 2, 29}));
  for (std::string_view bad : {"2023-02-29", "2026-13-01", "2026-1-01", "2026-01-01x", "26-01-01"}) {
    EXPECT_FALSE(t::parse_date(bad)) << bad;
  }
  // Day 0 is 1970-01-01. The ends of the list are 0000-03-01 and 9999-12-31, so the round trip
  // crosses negative day numbers too.
  for (std::int64_t d : {-719468, -1, 0, 20000, 2932896}) {
    EXPECT_EQ(t::days_from_civil(t::civil_from_days(d)), d);
  }
}
