#pragma once

#include <string_view>

namespace orvane::ipc {

// Whether a line reads as an HTTP request line ("GET /x HTTP/1.1") or a header line
// ("Host: 127.0.0.1:23100"). A web page on this desktop reaches the loopback listener too, and
// whatever it sends begins with such lines; no line of JSON ever has either shape.
bool looks_like_http_line(std::string_view line);

}  // namespace orvane::ipc
