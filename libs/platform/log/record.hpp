/*
 * Carries one log event to the sinks as views of its maker's data, which must outlive the calls
 * using it.
 */
#pragma once

#include <span>
#include <string_view>

#include "platform/log/field.hpp"
#include "platform/log/level.hpp"
#include "platform/time/utc_time.hpp"

namespace orvane::platform::log {

struct Record {
  Level level;
  std::string_view target;  // the emitting module, "orvane::startup"
  std::string_view message;
  std::span<const Field> fields;
  time::UtcTime time;
};

}  // namespace orvane::platform::log
