#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"

namespace orvane::ipc {

// The hello reply: the launcher's methods and protocol version, whatever the client states.
// A client whose major version differs is only logged; it is expected to fall back on its own.
std::string handle_hello(const platform::json::Value& id,
                         const std::optional<platform::json::Value>& params);

// The major number of a version text: the part before the first '.', an optional '+' and one
// or more ASCII digits, at most 4294967295.
std::optional<std::uint32_t> protocol_major(std::string_view version);

// -32601 "Method not found: <method>" for the request's id.
std::string reply_method_not_found(const platform::json::Value& id, std::string_view method);

}  // namespace orvane::ipc
