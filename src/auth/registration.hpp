#pragma once

namespace orvane {
struct AppState;
}

namespace orvane::auth {

// Registers this install's signed-in session with the store API once; runs as a background
// task and reports nothing to the interface.
void register_launcher_session(AppState& state);
void spawn_session_registration(AppState& state);

}  // namespace orvane::auth
