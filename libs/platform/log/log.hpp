#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/log/field.hpp"
#include "platform/log/level.hpp"

// Structured logging: every record has a level, a target (the emitting module), a message and
// named fields. Records go to the pipeline installed once at start (see pipeline.hpp); before
// that, and in tests that install none, they go nowhere.
//
//   log::info(kLog, "file logging enabled", {{"log_dir", dir.string()}});
namespace orvane::platform::log {

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::error, target, message, fields);
}

}  // namespace orvane::platform::log
