#pragma once

#include <string_view>

namespace orvane::platform::http {

// The log targets under which the HTTP client reports every HTTP/2 frame it reads or writes,
// at debug level, with the frame's description in a field named "frame".
inline constexpr std::string_view kFrameReadTarget = "orvane::platform::http::frame_read";
inline constexpr std::string_view kFrameWriteTarget = "orvane::platform::http::frame_write";

}  // namespace orvane::platform::http
