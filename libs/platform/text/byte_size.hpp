#pragma once

#include <cstdint>
#include <string>

namespace orvane::platform::text {

// A byte count for people, in binary units as the interface writes them: "999 B", "1.50 KiB",
// "10.0 MiB".
std::string byte_size(std::uint64_t bytes);

}  // namespace orvane::platform::text
