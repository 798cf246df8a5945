#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/value.hpp"

namespace orvane::ipc {

// What becomes of one frame before any method runs.
struct FrameIgnore {};
struct FrameReply {
  std::string text;  // a complete serialised error reply, sent unchanged
};
struct FrameRequest {
  std::string method;
  platform::json::Value id;                     // a number or a string
  std::optional<platform::json::Value> params;  // an array or an object
};
using FrameOutcome = std::variant<FrameIgnore, FrameReply, FrameRequest>;

// Reads a JSON text the way the channel holds values: objects as maps ordered by key, a key given
// twice keeping its last value.
std::expected<platform::json::Value, std::string> read_channel_json(std::string_view text);

// Decides a frame (one line, UTF-8 and not blank): a request to serve, an error to answer, or
// a notification from the client to ignore.
FrameOutcome parse_frame(std::string_view text);

}  // namespace orvane::ipc
