#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace orvane::platform::delta {

// Takes the new file in order, a piece at a time; false ends the patch (output_failed), the sink
// keeping why.
using DeltaSink = std::function<bool(std::span<const std::uint8_t>)>;

}  // namespace orvane::platform::delta
