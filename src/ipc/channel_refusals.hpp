#pragma once

#include <string_view>

namespace orvane {
struct AppState;
}

namespace orvane::ipc {

// Counts a refused or closed connection into the summary line of the current interval; the
// first of an interval has the line written once the interval has passed.
void note_refusal(AppState& state, std::string_view reason, std::string_view program);

}  // namespace orvane::ipc
