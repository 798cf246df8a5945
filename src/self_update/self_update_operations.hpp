#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "self_update/self_update_state.hpp"
#include "self_update/self_update_status.hpp"

namespace orvane {
class AppHandle;
struct AppState;
}  // namespace orvane

namespace orvane::self_update {

// Asks the feed; every failure is reported inside the status. Takes no lock. A build held back
// after a failed signature check is not offered: the status says why and when it is tried again.
// The status says whether this build can install an update at all.
SelfUpdateStatus check_self_update(SelfUpdateState& su);

using StatusAnswer = std::function<void(std::expected<SelfUpdateStatus, std::string>)>;

// Fetches, verifies and stages the offered build (nothing when it is staged already, or when this
// build cannot install it: that is refused at once with the reason). It waits
// for the operation lock as a queued continuation and runs on the blocking pool, where `done`
// gets its answer (at once, on the calling thread, when the updater cannot be built). A build
// whose signature check fails is held back, and the answer is a status that says so.
void download_self_update(AppHandle& app, std::shared_ptr<SelfUpdateState> su, StatusAnswer done);

enum class ApplyOutcome {
  nothing_to_do,  // the feed offers nothing newer
  restarting,     // installed; the restart has been asked of the application
  held_back,      // the offered build failed its signature check and is held back
};

struct ApplyResult {
  ApplyOutcome outcome = ApplyOutcome::nothing_to_do;
  // For `held_back`: the status that says why and when the build is tried again.
  std::optional<SelfUpdateStatus> status;
};

using ApplyAnswer = std::function<void(std::expected<ApplyResult, std::string>)>;

// Installs the staged build, or the freshly downloaded one, then asks for the restart; refused
// while a launched game holds a session channel, and at once, before anything is fetched, when
// this build cannot install an update. Waits and runs as download_self_update does.
void apply_self_update(AppHandle& app, std::shared_ptr<SelfUpdateState> su,
                       std::shared_ptr<const AppState> state, ApplyAnswer done);

}  // namespace orvane::self_update
