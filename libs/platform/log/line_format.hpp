#pragma once

#include <string>

#include "platform/log/record.hpp"

namespace orvane::platform::log {

// "2026-11-02T10:00:00.123456Z  INFO orvane::startup: file logging enabled log_dir=/x/logs"
// Text values that are empty or hold spaces, quotes, '=' or control characters are quoted and
// escaped, and control characters in the message are escaped, so a record is always one line.
// A text value past 4096 bytes is cut at a character boundary and ends in "… (N more bytes)".
void format_line(std::string& out, const Record& record, bool colour);

}  // namespace orvane::platform::log
