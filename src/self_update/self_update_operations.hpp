#pragma once

#include <expected>
#include <string>

#include "self_update/self_update_state.hpp"
#include "self_update/self_update_status.hpp"

namespace orvane {
class AppHandle;
struct AppState;
}  // namespace orvane

namespace orvane::self_update {

// Asks the feed; every failure is reported inside the status. Takes no lock.
SelfUpdateStatus check_self_update(SelfUpdateState& su);

// Fetches, verifies and stages the offered build (nothing when it is staged already).
std::expected<SelfUpdateStatus, std::string> download_self_update(AppHandle& app,
                                                                  SelfUpdateState& su);

enum class ApplyOutcome {
  nothing_to_do,  // the feed offers nothing newer
  restarting,     // installed; the restart has been asked of the application
};

// Installs the staged build, or the freshly downloaded one, then restarts; refused while a
// launched game holds a session channel.
std::expected<ApplyOutcome, std::string> apply_self_update(AppHandle& app, SelfUpdateState& su,
                                                           const AppState& state);

}  // namespace orvane::self_update
