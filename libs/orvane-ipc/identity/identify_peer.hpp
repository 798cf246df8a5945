#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "orvane-ipc/identity/peer_process.hpp"

namespace orvane::ipc {

// The pid of the one process that holds the client end of an accepted loopback connection, or
// the refusal text.
std::expected<std::int32_t, std::string> find_peer_pid(int accepted_fd);
// That process as it is now, or the refusal text.
std::expected<PeerProcess, std::string> identify_peer(int accepted_fd);

}  // namespace orvane::ipc
