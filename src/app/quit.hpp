#pragma once

#include <chrono>

namespace orvane {

struct AppState;

// How long Quit and restart wait for running work once it was asked to stop; then the process
// ends whatever still runs (an install stopped this way resumes at the next start).
inline constexpr std::chrono::seconds kQuitGrace{3};

// Asks everything in flight to stop, without waiting: every install run is paused (its partial
// files kept), every HTTP request in flight is aborted, and outside programs the launcher runs
// for a task (a Unity Hub installing modules) are ended.
void stop_running_work(AppState& state);

}  // namespace orvane
