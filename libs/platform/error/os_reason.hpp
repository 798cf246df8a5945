#pragma once

#include <string>
#include <system_error>

namespace orvane::platform {

// What a system error means, in words a user reads: "the folder is read-only", "the disk is
// full". Uncommon errors fall back to the system's own text. For logs, os_error_text keeps the
// system's text and number.
std::string os_reason(int errnum);
std::string os_reason(const std::error_code& ec);

}  // namespace orvane::platform
