#pragma once

#include <string_view>

#include "platform/log/record.hpp"

namespace orvane::platform::log {

// An output of the pipeline. `plain_line` is the record formatted without colour and without
// the final line break; sinks that want another form format the record themselves.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record, std::string_view plain_line) = 0;
};

}  // namespace orvane::platform::log
