#pragma once

namespace orvane {
struct AppState;
}

namespace orvane::ipc {

struct PeerProcess;

// Whether the process behind a TCP peer is a program the launcher started: one of the games it
// started, or a descendant of one, or the game that an Easy Anti-Cheat launcher it started is to
// hand over to (expected under its image name for a while after the start). Reads /proc.
bool started_by_launcher(const AppState& state, const PeerProcess& process);

}  // namespace orvane::ipc
