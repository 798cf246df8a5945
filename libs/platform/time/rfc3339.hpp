#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/time/utc_time.hpp"

namespace orvane::platform::time {

// Reads any RFC 3339 date-time ("2026-01-31T12:00:00.125+02:00", "T" or a space between date
// and time, "Z" or a numeric offset, any number of fraction digits, of which nine are kept) and
// converts it to UTC. The error is a short reason ("input contains invalid characters", ...).
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view s);

// "2026-01-31T12:00:00.125Z": the fewest of 0, 3, 6 or 9 fraction digits that hold the value.
std::string format_rfc3339_z(UtcTime t);

// The same with the offset written "+00:00".
std::string format_rfc3339_offset(UtcTime t);

}  // namespace orvane::platform::time
