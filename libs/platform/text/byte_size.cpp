/*
 * Prints a byte count by dividing it by 1024 until it fits a unit.
 */
#include "platform/text/byte_size.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace orvane::platform::text {

std::string byte_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<std::string_view, 6> kUnits{"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // PiB is the last unit, so the largest counts grow in it: 2^64 - 1 prints as "16384.0 PiB".
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  return value < 10 ? fmt::format("{:.2f} {}", value, kUnits[unit])
                    : fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace orvane::platform::text
