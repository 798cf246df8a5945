#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kiv::accelerator {

// Whether a TCP connection to 127.0.0.1:port is made within the time-out; it is closed at once.
bool probe_local_port(std::uint16_t port, std::chrono::milliseconds timeout);

// The port of "host:port" (split at the last ":"; digits with an optional "+", 16 bits).
std::optional<std::uint16_t> endpoint_port(std::string_view endpoint);

// Whether a connection to the endpoint's first resolved address is made. Name resolution and the
// connection each have `timeout`: a name server that never answers does not hold the caller.
bool probe_endpoint(std::string_view endpoint, std::chrono::milliseconds timeout);

}  // namespace kiv::accelerator
