#pragma once

#include "platform/log/sink.hpp"

namespace orvane::platform::log {

// Writes each record as one line to standard output, with ANSI colours when asked.
class StdoutSink final : public Sink {
 public:
  explicit StdoutSink(bool colour) : colour_(colour) {}
  void write(const Record& record, std::string_view plain_line) override;

  // Colours when standard output is a terminal, unless NO_COLOR is set to a non-empty value: a
  // file or a pipe that takes the output gets plain lines.
  static bool colour_from_environment();

 private:
  bool colour_;
};

}  // namespace orvane::platform::log
