#pragma once

// This process's resident memory as the kernel counts it, for tests that bound what a piece of
// work holds while it runs.
#include <cstddef>
#include <string_view>

namespace orvane::testing {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or 0 where it is not there.
std::size_t status_kib(std::string_view field);

// Starts a new peak ("VmHWM:") from what the process holds now; false where the kernel refused.
bool reset_peak();

}  // namespace orvane::testing
