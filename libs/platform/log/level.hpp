#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::platform::log {

// From least to most verbose; the value is the verbosity.
enum class Level : std::uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// The most verbose level a filter directive lets through; `off` lets nothing through.
enum class LevelFilter : std::uint8_t { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

constexpr bool passes(Level level, LevelFilter filter) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// "trace", "debug", "info", "warn", "error"
std::string_view level_name(Level level);
// The five level words and "off", in any letter case.
std::optional<LevelFilter> parse_level_filter(std::string_view word);

}  // namespace orvane::platform::log
