#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::ipc {

// JSON-RPC error codes of the session channel: the standard ones, then the launcher's own.
inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;
inline constexpr std::int32_t kNoSession = 1001;
inline constexpr std::int32_t kSessionInvalid = 1003;
inline constexpr std::int32_t kAccountNotAllowed = 1004;
inline constexpr std::int32_t kApiUnreachable = 1005;
inline constexpr std::int32_t kNotGranted = 1006;
inline constexpr std::int32_t kPolicyRefused = 1007;
inline constexpr std::int32_t kNoProject = 1008;

// The longest frame, its terminating newline included.
inline constexpr std::size_t kFrameLimit = 65536;

}  // namespace orvane::ipc
